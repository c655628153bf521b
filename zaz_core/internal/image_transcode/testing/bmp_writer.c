/* stb_image_write's BMP writer for the tests' pictures. */
#include <stdint.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

/* stb hands over the file in several pieces, in order, so write must append; a result of 0 means
   failure. */
int ZazFixtures_WriteBmp(const uint8_t* rgba, int width, int height, void (*write)(void*, void*, int), void* context)
{
    return stbi_write_bmp_to_func(write, context, width, height, 4, rgba);
}
