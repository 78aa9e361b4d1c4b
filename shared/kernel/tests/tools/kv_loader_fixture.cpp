// A small shared library that the loader tests open: two exported functions and nothing else.
extern "C" __attribute__((visibility("default"))) int kv_loader_fixture_answer() { return 42; }
extern "C" __attribute__((visibility("default"))) const char* kv_loader_fixture_name() { return "kv_loader_fixture"; }
