#pragma once

/* The image codec plug-in (libvesk_image.so). The program loads it only on the image path, so
   the image library is never mapped into commands that do not prepare images. Plain C types
   only: the caller and the module share no C++ objects. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decode an image file fully into 8-bit samples: 1 band (gray) or 3 bands (RGB, alpha dropped),
   rows top to bottom, no padding. Refuses images of more than max_pixels pixels before decoding
   them. Returns 0 and a buffer to release with vesk_image_free, or non-zero with a NUL-terminated
   reason in error (at most error_size bytes). */
typedef int (*vesk_image_decode_fn)(const char* path, unsigned long long max_pixels, unsigned char** pixels,
                                    int* width, int* height, int* bands, char* error, size_t error_size);

/* Encode 8-bit samples (1 band gray, 2 gray+alpha, 3 RGB, 4 RGBA) as PNG bytes in memory.
   Returns 0 and a buffer to release with vesk_image_free, or non-zero with a reason in error. */
typedef int (*vesk_image_encode_png_fn)(const unsigned char* pixels, int width, int height, int bands,
                                        unsigned char** png, size_t* png_size, char* error, size_t error_size);

/* Release a buffer returned by the module. */
typedef void (*vesk_image_free_fn)(void* buffer);

#define VESK_IMAGE_DECODE_SYMBOL "vesk_image_decode"
#define VESK_IMAGE_ENCODE_PNG_SYMBOL "vesk_image_encode_png"
#define VESK_IMAGE_FREE_SYMBOL "vesk_image_free"

#ifdef __cplusplus
}
#endif
