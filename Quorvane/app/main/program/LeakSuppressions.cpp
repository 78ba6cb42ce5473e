// Leaks the leak checker must not blame on us: libdbus (loaded by Qt's
// platform integration) keeps an allocation when no session bus exists. Read
// only in builds with the address sanitizer; our own code stays checked.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
