// The one file of the targets that make the precompiled headers (vop_precompiled_header_owners in
// VopHelpers.cmake): they compile the header, and this file only so that they have a source.
