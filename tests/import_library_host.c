/* A host with no C runtime at all, linked against zelvodll.lib: by an
 * MSVC-style linker (lld-link /nodefaultlib) and by mingw-w64's ld. It asks
 * the driver for preset 5 at address 1 and writes the frame it gets back as
 * hex to standard output; exit status 0 when the driver sent one frame. */
#include <zelvodll.h>

/* The three KERNEL32 functions used, declared here: there is no Windows
 * SDK for the MSVC-style build. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long length,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int status);

static int32_t ZELVODLL_CALL writeFrame(void* context, const uint8_t* data, int32_t length) {
    static const char digits[] = "0123456789ABCDEF";
    char text[3 * ZELVODLL_FRAME_LENGTH];
    unsigned long written = 0;
    int32_t i;
    int* frames = (int*)context;
    if (length != ZELVODLL_FRAME_LENGTH) {
        return 0;
    }
    for (i = 0; i < length; ++i) {
        text[3 * i] = digits[data[i] >> 4];
        text[3 * i + 1] = digits[data[i] & 0x0F];
        text[3 * i + 2] = (char)(i + 1 == length ? '\n' : ' ');
    }
    WriteFile(GetStdHandle((unsigned long)-11), text, sizeof text, &written, 0);
    ++*frames;
    return 0;
}

void hostEntry(void) {
    int frames = 0;
    ZelvoHandle camera = zelvodll_init(&frames, 0, "<parameter name='address'>1</parameter>", writeFrame, 0);
    if (camera == 0) {
        ExitProcess(2);
    }
    zelvodll_execute(camera, ZELVODLL_CMD_GOTO_PRESET, 5);
    zelvodll_release(camera);
    ExitProcess(frames == 1 ? 0 : 1);
}
