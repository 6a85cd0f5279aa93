// Preloaded into the viewers under the sanitizers: dlclose does nothing.
// Open MPI and PMIx unload their plugins (mca_*.so, pmix_mca_*.so) as they
// finalize, before LeakSanitizer reports at exit; what those plugins kept
// then shows as "<unknown module>", which no suppression by library name
// can match. Kept loaded, their memory is named by their own files.
extern "C" int dlclose(void*) { return 0; }
