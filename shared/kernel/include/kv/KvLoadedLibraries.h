// Libraries of the process that must outlive the image or driver that loaded them.
#pragma once

// Marks the libraries of the process whose path holds `pathFragment` (e.g. "/libicu") never to be
// unloaded. For libraries that free what they set up only when the process ends: unloading them
// with a plug-in or a driver would leave that behind at every load. Failures are ignored.
void kvKeepLibrariesLoaded(const char* pathFragment) noexcept;
