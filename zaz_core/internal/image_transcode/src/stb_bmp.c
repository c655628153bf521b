/* stb_image with its BMP decoder alone: the other formats have their own
   libraries here, and each decoder compiled in is more input surface. */
#include <stdint.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

int ZazStbBmp_Info(const uint8_t* data, int len, int* width, int* height)
{
    int comp = 0;
    return stbi_info_from_memory(data, len, width, height, &comp);
}

uint8_t* ZazStbBmp_LoadRgba(const uint8_t* data, int len, int* width, int* height)
{
    int comp = 0;
    return stbi_load_from_memory(data, len, width, height, &comp, 4);
}

void ZazStbBmp_Free(uint8_t* pixels)
{
    stbi_image_free(pixels);
}
