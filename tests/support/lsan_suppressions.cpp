// Leaks inside third-party libraries that we cannot free, known to LeakSanitizer by name so
// that every test binary carries them, whoever runs it.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
  // QtPdf (pdfium) keeps the availability objects of a document that failed to load;
  // fontconfig keeps its font patterns for the life of the process.
  return "leak:QPdfDocumentPrivate::initiateAsyncLoadWithTotalSizeKnown\n"
         "leak:libfontconfig.so\n";
}
