// A library of one function, built as the plug-in is: its load-time
// initialisers are those the toolchain puts in every library.
extern "C" __attribute__((visibility("default"))) int qora_plain_library_answer() { return 42; }
