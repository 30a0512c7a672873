#ifndef VYPACK_EXPORT_H
#define VYPACK_EXPORT_H

// The library is built with hidden visibility; only classes marked here are
// part of its binary interface.
#if defined(VYPACK_BUILDING_LIBRARY)
#define VYPACK_EXPORT __attribute__((visibility("default")))
#else
#define VYPACK_EXPORT
#endif
#define VYPACK_NO_EXPORT __attribute__((visibility("hidden")))

#endif
