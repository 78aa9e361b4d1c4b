// The test bundle's own library, shipped in its Contents/Libraries folder.
extern "C" __attribute__((visibility("default"))) int vop_bundle_library_answer() { return 7; }
