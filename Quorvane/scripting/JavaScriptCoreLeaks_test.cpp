// Leak-checker settings for the whole scripting test program (define them
// only here). JavaScriptCore keeps a few strings that only its own
// collector's memory refers to, and the leak checker does not scan that memory.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjavascriptcoregtk-4.1.so\n";
}
