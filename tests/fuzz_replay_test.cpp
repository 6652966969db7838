// SPDX-License-Identifier: BSD-2-Clause
// The fuzz harnesses' checks as ordinary tests, in every build: over each
// committed finding (tests/fuzz_regressions/<harness>/*.hex: hex digits,
// lines starting with '#' say what the input found) and over the seed corpus
// that fuzz/make_seed_corpus.py writes.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "support/test_support.h"

using namespace test_support;

namespace {

using Check = std::string (*)(const std::uint8_t *, std::size_t);

// A directory that cannot be opened gives an empty list, the same as one with no files; replay()
// fails on both. Names starting with a dot are skipped, which also drops the "." and ".." entries.
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(d))
            if (entry->d_name[0] != '.') names.push_back(dir + "/" + entry->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting makes the inputs run, and failures appear, in the same
    // order on every machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Only a '#' in the first column makes a line a comment. The other lines are joined before
// decoding, so an input may be split over lines.
Bytes read_hex_file(const std::string &path) {
    std::ifstream in(path);
    std::string line, hex;
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#') hex += line;
    return from_hex(hex);
}

// A check returns an empty string for a pass and otherwise text that the failure prints with the
// path. An empty list fails, since a missing directory would otherwise pass with nothing checked.
void replay(Check check, const std::vector<std::string> &paths, bool hex) {
    ASSERT_FALSE(paths.empty());
    for (const std::string &path : paths) {
        const Bytes input = hex ? read_hex_file(path) : read_file(path);
        EXPECT_EQ(check(input.data(), input.size()), "") << path;
    }
}

const std::string kRegressions = std::string(TINYPCAPNG_SOURCE_DIR) + "/tests/fuzz_regressions/";

TEST(FuzzReplay, ReaderFindings) { replay(fuzz::check_reader, files_in(kRegressions + "reader"), true); }
TEST(FuzzReplay, WriterFindings) { replay(fuzz::check_writer, files_in(kRegressions + "writer"), true); }
TEST(FuzzReplay, AnyCaptureFindings) {
    replay(fuzz::check_any_capture, files_in(kRegressions + "any_capture"), true);
}
TEST(FuzzReplay, DecodeFindings) { replay(fuzz::check_decode, files_in(kRegressions + "decode"), true); }

TEST(FuzzReplay, SeedCorpus) {
    REQUIRE_TOOL("/usr/bin/python3");
    ScratchDir dir;
    int status = -1;
    const std::string out = run_command("/usr/bin/python3 '" + std::string(TINYPCAPNG_SOURCE_DIR) +
                                            "/fuzz/make_seed_corpus.py' '" + dir.dir() + "' 2>&1",
                                        &status);
    // Stops here if the generator failed, showing its error output, which 2>&1 put into out.
    ASSERT_EQ(status, 0) << out;
    // The seeds are raw bytes, hence false. A fatal failure inside replay() ends only that call,
    // so the harnesses after it still run.
    replay(fuzz::check_reader, files_in(dir.path("reader")), false);
    replay(fuzz::check_writer, files_in(dir.path("writer")), false);
    replay(fuzz::check_any_capture, files_in(dir.path("any_capture")), false);
    replay(fuzz::check_decode, files_in(dir.path("decode")), false);
}

} // namespace
