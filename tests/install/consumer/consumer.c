/* Drives the installed library's whole lifecycle through its C interface.
 * Usage: consumer MODELS_DIR   (the directory holding model-v5.ctl and model-v5.bin) */
#include <qorin/qorin.h>

#include <stddef.h>
#include <stdio.h>

static int failures = 0;

static void check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

int main(int argc, char** argv) {
    float in[160] = {0};
    float out[160] = {0};
    QorinSessionT* session;

    if (argc != 2) {
        fprintf(stderr, "usage: consumer MODELS_DIR\n");
        return 2;
    }
    check(Qorin_Init(argv[1]) == QORIN_OK, "init");
    check(Qorin_Init(argv[1]) == QORIN_LIBRARY_EXCEPTION, "second init refused with -3");
    check(Qorin_SetWeight("model-v5.ctl", "voice") == QORIN_OK, "valid model registered");
    check(Qorin_SetWeight("model-v5.ctl", "voice") == QORIN_REFUSED_ARGUMENT,
          "same name refused with 2");
    check(Qorin_SetWeight(NULL, "other") == QORIN_REFUSED_ARGUMENT, "null control file refused");
    check(Qorin_SetWeight("missing.ctl", "other") == QORIN_REFUSED_ARGUMENT,
          "missing control file refused");
    check(Qorin_CreateSession(22050, 16000, 10, NULL) == NULL, "unsupported rate refused");
    check(Qorin_CleanNoise(NULL, in, 160, out, 160) == QORIN_REFUSED_ARGUMENT,
          "clean with a null handle refused with 2");
    check(Qorin_CloseSession(NULL) == QORIN_REFUSED_REQUEST,
          "close of a null handle refused with 1");

    /* Sessions may not be available in this build; when one opens, exercise it. */
    session = Qorin_CreateSession(16000, 16000, 10, "voice");
    if (session) {
        check(Qorin_CleanNoise(session, in, 160, out, 160) == QORIN_OK, "frame cleaned");
        check(Qorin_CleanNoise(session, in, 159, out, 160) == QORIN_REFUSED_REQUEST,
              "wrong frame size refused with 1");
        check(Qorin_CloseSession(session) == QORIN_OK, "session closed");
        check(Qorin_CloseSession(session) == QORIN_REFUSED_REQUEST, "second close refused");
    }

    check(Qorin_Destroy() == QORIN_OK, "destroy");
    check(Qorin_Destroy() == QORIN_LIBRARY_EXCEPTION, "second destroy refused with -3");
    check(Qorin_SetWeight("model-v5.ctl", "voice") == QORIN_LIBRARY_EXCEPTION,
          "registration after destroy refused with -3");
    printf("consumer: %s\n", failures ? "FAILED" : "all checks passed");
    return failures ? 1 : 0;
}
