// Sanitizer builds only: leaks inside the libraries PAPPL brings (it keeps its system, printers
// and client state for the life of the process) are not ours to free.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpappl.so\n"
         "leak:libcups.so\n"
         "leak:libgnutls.so\n"
         "leak:libavahi-client.so\n"
         "leak:libfontconfig.so\n";
}
