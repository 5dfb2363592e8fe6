/* Preloaded into the Wine processes of a test run: their wall clock reads QEL_CLOCK_OFFSET seconds
 * later than the machine's. Wine's 32-bit libraries read the clock through glibc's 64-bit time calls,
 * which libfaketime does not replace. The wineserver keeps the machine's clock: it serves the other
 * runs of the prefix (Wine's own services that the run starts read the moved clock while they last).
 * Built with -nostdlib and no headers, so only the compiler is needed. */
typedef long long i64;
struct ts64 { i64 sec; long nsec; long pad; };  /* struct __timespec64 on i386 */
struct tv64 { i64 sec; i64 usec; };             /* struct __timeval64 on i386 */

extern void *dlsym(void *handle, const char *name);
extern char *getenv(const char *name);
extern int readlink(const char *path, char *buf, unsigned size);
#define RTLD_NEXT ((void *)-1l)
enum { kRealtime = 0, kRealtimeCoarse = 5 };

static i64 offset(void) {
    static int known;
    static i64 value;
    if (!known) {
        char exe[256];
        int n = readlink("/proc/self/exe", exe, sizeof exe), base = 0;
        for (int i = 0; i < n; ++i)
            if (exe[i] == '/') base = i + 1;
        const char *server = "wineserver";
        int is_server = n - base >= 10;
        for (int i = 0; is_server && i < 10; ++i) is_server = exe[base + i] == server[i];
        const char *s = getenv("QEL_CLOCK_OFFSET");
        i64 v = 0;
        int negative = s && *s == '-';
        if (s && !is_server)
            for (s += negative; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (*s - '0');
        value = negative ? -v : v;
        known = 1;
    }
    return value;
}

int __clock_gettime64(int clock, struct ts64 *ts) {
    static int (*real)(int, struct ts64 *);
    if (!real) real = (int (*)(int, struct ts64 *))dlsym(RTLD_NEXT, "__clock_gettime64");
    int rc = real(clock, ts);
    if (rc == 0 && (clock == kRealtime || clock == kRealtimeCoarse)) ts->sec += offset();
    return rc;
}

int __gettimeofday64(struct tv64 *tv, void *tz) {
    static int (*real)(struct tv64 *, void *);
    if (!real) real = (int (*)(struct tv64 *, void *))dlsym(RTLD_NEXT, "__gettimeofday64");
    int rc = real(tv, tz);
    if (rc == 0 && tv) tv->sec += offset();
    return rc;
}

i64 __time64(i64 *out) {
    static i64 (*real)(i64 *);
    if (!real) real = (i64 (*)(i64 *))dlsym(RTLD_NEXT, "__time64");
    i64 t = real(0) + offset();
    if (out) *out = t;
    return t;
}
