/* SPDX-License-Identifier: BSD-2-Clause */
#define _POSIX_C_SOURCE 200809L /* strdup */

#include "read_filter.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpcap_loader.h"

/* <pcap/bpf.h>'s struct bpf_insn and struct bpf_program. */
struct pcap_bpf_insn {
    unsigned short code;
    unsigned char jt, jf;
    uint32_t k;
};
struct pcap_bpf_program {
    unsigned int bf_len;
    struct pcap_bpf_insn *bf_insns;
};

/* The netmask tcpdump gives pcap_compile for a file (not
   PCAP_NETMASK_UNKNOWN): "ip broadcast" then compiles, as in tcpdump -r. */
#define NETMASK 0u
/* Any snap length compiles the same test; this is libpcap's largest. */
#define SNAP_LENGTH 262144

struct compiled {
    uint32_t link_type;
    struct pcap_bpf_program program;
};

struct read_filter {
    char *expression;
    void *library;
    void *(*open_dead)(int, int);
    void *(*fopen_offline)(FILE *, char *);
    int (*compile)(void *, struct pcap_bpf_program *, const char *, int, uint32_t);
    void (*freecode)(struct pcap_bpf_program *);
    char *(*geterr)(void *);
    void (*close)(void *);
    /* bpf_filter rather than pcap_offline_filter: its packet header holds a
       struct timeval, whose size a 32-bit libpcap may not share with this
       program's 64-bit time_t. */
    unsigned (*run)(const struct pcap_bpf_insn *, const unsigned char *, unsigned, unsigned);
    struct compiled *programs;
    size_t count;
};

int read_filter_new(const char *expression, struct read_filter **out, char *error, size_t error_size) {
    struct read_filter *f = calloc(1, sizeof *f);
    *out = NULL;
    if (f == NULL || (f->expression = strdup(expression)) == NULL) {
        free(f);
        return -2;
    }
    const struct libpcap_function wanted[] = {
        {"pcap_open_dead", &f->open_dead}, {"pcap_fopen_offline", &f->fopen_offline},
        {"pcap_compile", &f->compile},     {"pcap_freecode", &f->freecode},
        {"pcap_geterr", &f->geterr},       {"pcap_close", &f->close},
        {"bpf_filter", &f->run},
    };
    f->library = libpcap_load(wanted, sizeof wanted / sizeof wanted[0], "the functions of a filter", error,
                              error_size);
    if (f->library == NULL) {
        free(f->expression);
        free(f);
        return -1;
    }
    *out = f;
    return 0;
}

/* libpcap's DLT_ number of a pcapng link type: the same but for those the
   BSDs numbered apart (raw IP above all). */
static int dlt_of(uint32_t link_type) {
    switch (link_type) {
    case 100:
        return 11; /* ATM_RFC1483 */
    case 101:
        return 12; /* RAW, as Linux numbers it */
    case 102:
        return 15; /* SLIP_BSDOS */
    case 103:
        return 16; /* PPP_BSDOS */
    default:
        return (int)link_type;
    }
}

/* A handle to compile for link_type as tcpdump -r compiles: that of a
   savefile, which libpcap reads from the head of a pcap file of the link
   type in memory. libpcap then maps the link type to its DLT_ number
   itself, and refuses what a file cannot show as it refuses it to tcpdump
   ("inbound/outbound not supported on Ethernet when reading savefiles")
   instead of compiling a kernel-only test. Should that fail, a dead handle
   of the DLT_ number. */
static void *open_for(struct read_filter *f, uint32_t link_type) {
    const uint32_t fields[6] = {0xa1b2c3d4u, 0 /* the version, below */, 0, 0, SNAP_LENGTH, link_type};
    unsigned char head[sizeof fields];
    char error[512]; /* PCAP_ERRBUF_SIZE is 256 */
    FILE *in;
    void *handle = NULL;
    /* The host's order: libpcap reads the magic number either way round.
       The version's halves: major 2, minor 4, in that order in memory. */
    memcpy(head, fields, sizeof head);
    {
        const uint16_t version[2] = {2, 4};
        memcpy(head + 4, version, sizeof version);
    }
    in = fmemopen(head, sizeof head, "rb");
    if (in != NULL) {
        handle = f->fopen_offline(in, error);
        if (handle == NULL) fclose(in); /* else pcap_close closes it */
    }
    return handle != NULL ? handle : f->open_dead(dlt_of(link_type), SNAP_LENGTH);
}

/* Compiles the expression for link_type into the list; its entry, or NULL
   with the reason. */
static const struct compiled *compile_for(struct read_filter *f, uint32_t link_type, char *error,
                                          size_t error_size, enum read_filter_result *why) {
    struct compiled *grown, *entry;
    void *handle;
    grown = realloc(f->programs, (f->count + 1) * sizeof *f->programs);
    if (grown == NULL) {
        *why = READ_FILTER_OUT_OF_MEMORY;
        return NULL;
    }
    f->programs = grown;
    entry = &f->programs[f->count];
    handle = open_for(f, link_type);
    if (handle == NULL) {
        *why = READ_FILTER_OUT_OF_MEMORY;
        return NULL;
    }
    if (f->compile(handle, &entry->program, f->expression, 1, NETMASK) != 0) {
        const char *message = f->geterr(handle);
        if (error_size > 0)
            snprintf(error, error_size, "%s",
                     message != NULL && message[0] != '\0' ? message : "cannot compile it");
        f->close(handle);
        *why = READ_FILTER_CANNOT_COMPILE;
        return NULL;
    }
    f->close(handle);
    entry->link_type = link_type;
    f->count++;
    return entry;
}

enum read_filter_result read_filter_match(struct read_filter *f, uint32_t link_type, const uint8_t *data,
                                          uint32_t captured, uint32_t length, char *error,
                                          size_t error_size) {
    const struct compiled *program = NULL;
    size_t i;
    for (i = 0; i < f->count && program == NULL; i++)
        if (f->programs[i].link_type == link_type) program = &f->programs[i];
    if (program == NULL) {
        enum read_filter_result why = READ_FILTER_OUT_OF_MEMORY;
        program = compile_for(f, link_type, error, error_size, &why);
        if (program == NULL) return why;
    }
    /* The program reads no byte past captured: libpcap's interpreter checks
       each load against the buffer's length. */
    return f->run(program->program.bf_insns, data, length, captured) != 0 ? READ_FILTER_KEEP
                                                                          : READ_FILTER_DROP;
}

void read_filter_free(struct read_filter *f) {
    size_t i;
    if (f == NULL) return;
    for (i = 0; i < f->count; i++)
        f->freecode(&f->programs[i].program);
    free(f->programs);
    if (f->library != NULL) dlclose(f->library);
    free(f->expression);
    free(f);
}
