// The rig's delay probe: a client with a source port "Rig Probe Out", an
// input "Rig Probe Through" fed by Midi Through, and inputs "Rig Probe
// Studio" and "Rig Probe Route" that the studio and qmidiroute send to.
// It counts what arrives until SIGUSR1; then it sends COUNT notes, one each
// 10 ms, to Midi Through, and prints the median and p99 of each routed copy's
// arrival after the same note's arrival straight from Midi Through (the
// studio's, and qmidiroute's unless the second argument is "studio": a studio
// alone is timed by the same probe). Each note is told by its key and
// velocity (a routed copy is 12 higher; the routes keep the channel and the
// velocity), so a lost or stray copy is counted and timed against nothing
// rather than shifting every copy after it.
//   probe [COUNT] [studio]
#include <alsa/asoundlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t measuring = 0;
// Notes told apart: 80 keys at each of 127 velocities.
enum { kTags = 80 * 127 };
static void onSignal(int s) {
    (void)s;
    measuring = 1;
}
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}
static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}
// The Q quantile of n sorted values (-1 for none).
static double quantile(const double* v, int n, double q) {
    if (n == 0) return -1;
    int i = (int)(q * n);
    return v[i < n ? i : n - 1];
}

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 400;
    int copies = argc > 2 && strcmp(argv[2], "studio") == 0 ? 2 : 3;
    snd_seq_t* seq;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return 1;
    snd_seq_set_client_name(seq, "Rig Probe");
    unsigned in = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    int out = snd_seq_create_simple_port(seq, "Rig Probe Out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    int through = snd_seq_create_simple_port(seq, "Rig Probe Through", in, SND_SEQ_PORT_TYPE_APPLICATION);
    int studio = snd_seq_create_simple_port(seq, "Rig Probe Studio", in,
                                            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    int route = snd_seq_create_simple_port(seq, "Rig Probe Route", in,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (snd_seq_connect_from(seq, through, 14, 0) < 0) return 1;
    signal(SIGUSR1, onSignal);
    struct pollfd fd;
    snd_seq_poll_descriptors(seq, &fd, 1, POLLIN);
    long counted[3] = {0, 0, 0};
    double* at[3];
    for (int i = 0; i < 3; ++i) at[i] = calloc(count, sizeof(double));
    int sent = 0, seen[3] = {0, 0, 0}, stray[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < count; ++k) at[i][k] = -1;
    double next = 0;
    for (;;) {
        if (measuring && next == 0) {
            fprintf(stderr, "probe: counted through %ld, studio %ld, route %ld\n", counted[0], counted[1], counted[2]);
            next = now();
        }
        int wait = -1;
        if (measuring) {
            double t = now();
            if (sent < count && t >= next) {
                snd_seq_event_t ev;
                snd_seq_ev_clear(&ev);
                snd_seq_ev_set_source(&ev, out);
                snd_seq_ev_set_dest(&ev, 14, 0);
                snd_seq_ev_set_direct(&ev);
                snd_seq_ev_set_noteon(&ev, 0, 20 + sent % 80, 1 + (sent / 80) % 127);
                snd_seq_event_output_direct(seq, &ev);
                ++sent;
                next += 10000;
            }
            if (sent >= count) {
                int late = 0;
                for (int i = 1; i < copies; ++i) late |= seen[i] < sent && seen[i] > 0;
                if (!late || now() > next + 2e6) break;
            }
            wait = sent < count ? (int)((next - now()) / 1000) + 1 : 50;
            if (wait < 0) wait = 0;
        }
        poll(&fd, 1, wait);
        snd_seq_event_t* ev;
        while (snd_seq_event_input(seq, &ev) >= 0 && ev) {
            double t = now();
            int which = ev->dest.port == through ? 0 : ev->dest.port == studio ? 1 : ev->dest.port == route ? 2 : -1;
            if (which < 0) continue;
            if (!measuring || next == 0) {
                ++counted[which];
                continue;
            }
            // A note-on at velocity 0 ends a note (the studio ends a held key so
            // before the key comes again): it answers no note sent.
            if (ev->type != SND_SEQ_EVENT_NOTEON || ev->data.note.velocity == 0) continue;
            // The first note not yet heard here whose key and channel this is:
            // copies come in the order they were sent, some may be missing.
            const int key = ev->data.note.note - (which == 0 ? 20 : 32);
            const int tag = (ev->data.note.velocity - 1) * 80 + key;
            int k = seen[which];
            while (k < sent && k < seen[which] + kTags && (k % kTags) != tag) ++k;
            if (key < 0 || key >= 80 || k >= sent || (k % kTags) != tag) {
                ++stray[which];
                continue;
            }
            at[which][k] = t;
            seen[which] = k + 1;
        }
    }
    const char* names[3] = {"through", "studio", "qmidiroute"};
    double added[3] = {0, 0, 0};
    for (int i = 1; i < copies; ++i) {
        double* d = calloc(sent + 1, sizeof(double));
        int n = 0, heard = 0, through = 0;
        for (int k = 0; k < sent; ++k) {
            heard += at[i][k] >= 0;
            through += at[0][k] >= 0;
            if (at[i][k] >= 0 && at[0][k] >= 0) d[n++] = at[i][k] - at[0][k];
        }
        qsort(d, n, sizeof *d, cmp);
        added[i] = quantile(d, n, 0.5);
        printf("    %-10s %d of %d notes, added delay over Midi Through: median %.0f us, p99 %.0f us\n", names[i],
               heard, sent, added[i], quantile(d, n, 0.99));
        if (heard < sent || through < sent || stray[i] || stray[0])
            printf("    (%s: %d missing from Midi Through, %d strays; %d strays from Midi Through)\n", names[i],
                   sent - through, stray[i], stray[0]);
    }
    if (added[2] > 0) printf("    studio / qmidiroute added delay = %.2f\n", added[1] / added[2]);
    return 0;
}
