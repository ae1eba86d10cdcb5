// Prints what the picture reader makes of a file, for the decoder comparison in
// test_readers.py: "ok WIDTH HEIGHT", a newline, the 256 colours as 4 bytes each (A, R, G, B),
// then the rows without their fill bytes; or "fails", the message and the reason, tab-separated
// (SOutOfMemory's message when the reader ran out of memory).
// With --formats it prints the table of kinds instead, one row a line: the name, a tab, and the
// MIME types separated by ";", for the checks that the lists of kinds elsewhere follow it.
// Usage: dump_picture FILE [KEEP_WIDTH KEEP_HEIGHT [LEFT TOP ZOOM]] | dump_picture --formats
#include "Exceptions.h"
#include "Formats.h"
#include "PictureReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--formats") == 0) {
        for (const TFormat& Format : Formats()) {
            std::printf("%s\t", Format.Name);
            for (const char* Type : Format.MimeTypes)
                std::printf("%s;", Type);
            std::printf("\n");
        }
        return 0;
    }
    if (argc != 2 && argc != 4 && argc != 7) {
        std::fprintf(stderr,
            "usage: dump_picture FILE [KEEP_WIDTH KEEP_HEIGHT [LEFT TOP ZOOM]] | --formats\n");
        return 2;
    }
    const int Fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat Info = {};
    if (Fd < 0 || ::fstat(Fd, &Info) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    TPictureWindow Keep;
    if (argc >= 4)
        Keep = { std::atoi(argv[2]), std::atoi(argv[3]) };
    if (argc == 7) {
        Keep.Left = std::atoll(argv[4]);
        Keep.Top = std::atoll(argv[5]);
        Keep.Zoom = std::atoi(argv[6]);
    }
    try {
        const TPicture Image = ReadPicture(TFileSource(Fd, Info.st_size), Keep);
        std::printf("ok %d %d\n", Image.Width, Image.Height);
        for (const std::uint32_t Colour : Image.Colours)
            for (int Shift = 24; Shift >= 0; Shift -= 8)
                std::putchar(static_cast<int>(Colour >> Shift & 0xFF));
        for (int Row = 0; Image.Width > 0 && Row < Image.Height; ++Row)
            std::fwrite(Image.Pixels.data() + static_cast<std::size_t>(Row) * Image.Stride(), 1,
                static_cast<std::size_t>(Image.Width), stdout);
    } catch (const EBitmapError& Failure) {
        std::printf("fails\t%s\t%s\n", Failure.what(), Failure.Reason().c_str());
    } catch (const EOutOfMemory& Failure) {
        std::printf("fails\t%s\t%s\n", Failure.what(), Failure.Reason().c_str());
    } catch (const std::bad_alloc&) {
        std::printf("fails\t%s\tstd::bad_alloc\n", SOutOfMemory);
    }
    ::close(Fd);
    return 0;
}
