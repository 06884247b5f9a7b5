// Sanitizer settings built into every test program, so that the agent processes and test
// children they start with an environment of their own check the same way.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:fast_unwind_on_malloc=0";
}
// OpenSSL's legacy provider keeps what its init allocates until OpenSSL's own exit handler, which
// runs after the leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:OSSL_provider_init\n"; }
#endif
