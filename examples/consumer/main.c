/* Links the library (on Windows through its import library), recalls
 * preset 5 on the camera at address 1 and checks the frame the driver hands
 * back. Exit status 0 when all is as it should be. */
#include <stdio.h>
#include <string.h>
#include <zelvodll.h>

static uint8_t frame[ZELVODLL_FRAME_LENGTH];
static int frames;

static int32_t record(void* context, const uint8_t* data, int32_t length) {
    (void)context;
    if (length == ZELVODLL_FRAME_LENGTH) {
        memcpy(frame, data, sizeof frame);
    }
    ++frames;
    return 0;
}

int main(void) {
    static const uint8_t expected[ZELVODLL_FRAME_LENGTH] = {0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D};
    char version[32];
    ZelvoHandle camera;
    int32_t result;

    snprintf(version, sizeof version, "%d.%d.%d", ZELVODLL_VERSION_MAJOR, ZELVODLL_VERSION_MINOR,
             ZELVODLL_VERSION_PATCH);
#ifdef ZELVODLL_PACKAGE_VERSION
    if (strcmp(version, ZELVODLL_PACKAGE_VERSION) != 0) {
        fprintf(stderr, "header version %s, package version %s\n", version, ZELVODLL_PACKAGE_VERSION);
        return 1;
    }
#endif
    printf("zelvodll %s: %s\n", version, zelvodll_getModelList(NULL)[0]);

    camera = zelvodll_init(NULL, 0, "<parameter name='address'>1</parameter>", record, NULL);
    if (camera == NULL) {
        fprintf(stderr, "no instance\n");
        return 1;
    }
    result = zelvodll_execute(camera, ZELVODLL_CMD_GOTO_PRESET, 5);
    zelvodll_release(camera);
    if (result != ZELVODLL_OK || frames != 1 || memcmp(frame, expected, sizeof frame) != 0) {
        fprintf(stderr, "preset 5 gave result %d and %d frames\n", (int)result, frames);
        return 1;
    }
    printf("go to preset 5: FF 01 00 07 00 05 0D\n");
    return 0;
}
