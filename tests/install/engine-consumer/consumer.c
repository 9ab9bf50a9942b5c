/* Drives the installed engine through its exports, without devices: the requests before and after
 * Initialize, a configuration that cannot be read (callback type 1), Destroy.
 * Usage: engine-consumer */
#include <tarnwell/tarnwell.h>

#include <pthread.h>
#include <stdio.h>
#include <time.h>

static int failures = 0;
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static uint32_t lastType = 0;
static TarnwellResult lastResult = 0;

static void check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

static void on_notification(uint32_t sessionId,
                            uint32_t type,
                            TarnwellResult hr,
                            const wchar_t* description) {
    (void)sessionId;
    (void)description;
    pthread_mutex_lock(&mutex);
    lastType = type;
    lastResult = hr;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mutex);
}

int main(void) {
    struct timespec deadline;
    int waited = 0;

    check(GetStreamActivityLevel(0) == 0 && GetStreamActivityLevel(1) == 0, "levels start at 0");
    check(SessionSetDevice(0, 7, L"mic") == TARNWELL_E_PENDING, "request without an engine");
    Destroy();
    check(Initialize(L"/nonexistent/models.json", L"/nonexistent", on_notification) ==
              TARNWELL_S_OK,
          "initialize");
    check(Initialize(L"", L"", NULL) == TARNWELL_E_UNEXPECTED, "second initialize refused");
    check(SetFeatureState(1, 1, true) == TARNWELL_S_OK, "request queued");

    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    pthread_mutex_lock(&mutex);
    while (lastType == 0 && waited == 0)
        waited = pthread_cond_timedwait(&changed, &mutex, &deadline);
    check(lastType == 1 && lastResult < 0, "unreadable models reported as type 1");
    pthread_mutex_unlock(&mutex);

    Destroy();
    check(SetActivityState(0, true) == TARNWELL_E_PENDING, "request after destroy");
    printf("running on a hypervisor: %s\n", IsRunningOnVM() ? "yes" : "no");
    return failures == 0 ? 0 : 1;
}
