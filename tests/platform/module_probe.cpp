// A library that only module_test.cpp loads (by its path), so that the test sees it unloaded.
extern "C" {
__attribute__((visibility("default"))) int module_probe_value = 7;
}
