#include "JpegReader.h"

#include "Exceptions.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <string>

// jpeglib.h needs size_t and FILE declared first, and jerror.h needs jpeglib.h.
#include <jpeglib.h>

#include <jerror.h>

using namespace PictureRules;

namespace {

// Decoded past the kept columns, so that upsampling at the edge of the cropped part sees the
// same neighbours as in the whole row.
constexpr JDIMENSION CropMargin = 32;

// What libjpeg's callbacks and the steps below share. Only trivially destructible state lives
// where a longjmp can pass; an exception a callback caught is parked here and rethrown once
// libjpeg has returned.
struct TJpegJob {
    jpeg_decompress_struct Info {};
    jpeg_error_mgr Errors {};
    jpeg_source_mgr Source {};
    jpeg_progress_mgr Progress {};
    std::jmp_buf Jump {};
    TByteStream* Bytes = nullptr;
    bool Ended = false;
    bool TooManyScans = false;
    std::exception_ptr Pending;
    char Message[JMSG_LENGTH_MAX] = {};
};

TJpegJob& JobOf(j_common_ptr Info)
{
    return *static_cast<TJpegJob*>(Info->client_data);
}

// Every way out of libjpeg's frames: back to the step that called it. The callers hold no
// object with a destructor at this point.
[[noreturn]] void Leave(TJpegJob& Job)
{
    std::longjmp(Job.Jump, 1);
}

void OnError(j_common_ptr Info)
{
    (*Info->err->format_message)(Info, JobOf(Info).Message);
    Leave(JobOf(Info));
}

// libjpeg would print its warnings on standard error, and its corrupt-data warnings come with
// a picture it can still show, as other viewers show it.
void OnMessage(j_common_ptr, int)
{
}
void OnOutput(j_common_ptr)
{
}

void OnInit(j_decompress_ptr)
{
}
void OnTerm(j_decompress_ptr)
{
}

boolean OnFill(j_decompress_ptr Info)
{
    TJpegJob& Job = JobOf(reinterpret_cast<j_common_ptr>(Info));
    bool Failed = false;
    try {
        const std::span<const std::uint8_t> Got = Job.Bytes->Take(64 * 1024);
        Job.Source.next_input_byte = Got.data();
        Job.Source.bytes_in_buffer = Got.size();
        Job.Ended = Got.empty();
    } catch (...) {
        Job.Pending = std::current_exception();
        Failed = true;
    }
    if (Failed || Job.Ended)
        Leave(Job);
    return TRUE;
}

void OnSkip(j_decompress_ptr Info, long Count)
{
    TJpegJob& Job = JobOf(reinterpret_cast<j_common_ptr>(Info));
    if (Count <= 0)
        return;
    const auto Skip = static_cast<std::size_t>(Count);
    if (Skip <= Job.Source.bytes_in_buffer) {
        Job.Source.next_input_byte += Skip;
        Job.Source.bytes_in_buffer -= Skip;
        return;
    }
    Job.Bytes->Seek(Job.Bytes->Position() + (Skip - Job.Source.bytes_in_buffer));
    Job.Source.bytes_in_buffer = 0;
}

void OnProgress(j_common_ptr Info)
{
    TJpegJob& Job = JobOf(Info);
    if (Job.Info.input_scan_number > MaxJpegScans) {
        Job.TooManyScans = true;
        Leave(Job);
    }
}

// The steps that call into libjpeg, each with its jump point and no object with a destructor.
bool Create(TJpegJob& Job)
{
    Job.Info.err = jpeg_std_error(&Job.Errors);
    Job.Errors.error_exit = OnError;
    Job.Errors.emit_message = OnMessage;
    Job.Errors.output_message = OnOutput;
    Job.Info.client_data = &Job;
    if (setjmp(Job.Jump))
        return false;
    jpeg_create_decompress(&Job.Info);
    Job.Info.client_data = &Job;
    Job.Source.init_source = OnInit;
    Job.Source.fill_input_buffer = OnFill;
    Job.Source.skip_input_data = OnSkip;
    Job.Source.resync_to_restart = jpeg_resync_to_restart;
    Job.Source.term_source = OnTerm;
    Job.Info.src = &Job.Source;
    Job.Progress.progress_monitor = OnProgress;
    Job.Info.progress = &Job.Progress;
    return true;
}

bool ReadHeader(TJpegJob& Job)
{
    if (setjmp(Job.Jump))
        return false;
    jpeg_read_header(&Job.Info, TRUE);
    return true;
}

// Decodes only columns [Offset, Offset + Columns) where that is less than the whole row; libjpeg
// widens the span to whole blocks and Offset says where it then starts.
bool Start(TJpegJob& Job, JDIMENSION& Offset, JDIMENSION Columns)
{
    if (setjmp(Job.Jump))
        return false;
    jpeg_start_decompress(&Job.Info);
    const JDIMENSION Whole = Job.Info.output_width;
    Columns = std::min(Columns, Whole - std::min(Offset, Whole));
    if (Offset > 0 || Columns < Whole)
        jpeg_crop_scanline(&Job.Info, &Offset, &Columns);
    else
        Offset = 0;
    return true;
}

bool ReadRow(TJpegJob& Job, JSAMPROW Row)
{
    if (setjmp(Job.Jump))
        return false;
    JSAMPROW Rows[1] = { Row };
    jpeg_read_scanlines(&Job.Info, Rows, 1);
    return true;
}

// Frees libjpeg's state on every way out; destroying never fails.
class TJpegState {
public:
    explicit TJpegState(TJpegJob& Of)
        : Job(Of)
    {
    }
    ~TJpegState() { jpeg_destroy_decompress(&Job.Info); }
    TJpegState(const TJpegState&) = delete;
    TJpegState& operator=(const TJpegState&) = delete;

private:
    TJpegJob& Job;
};

[[noreturn]] void Failed(TJpegJob& Job)
{
    if (Job.Pending)
        std::rethrow_exception(Job.Pending);
    if (Job.Ended)
        Fail(SReadError,
            "the file ends at byte " + Str(Job.Bytes->Size()) + ", inside the JPEG data");
    if (Job.TooManyScans)
        Fail(SInvalidBitmap,
            "more than " + Str(MaxJpegScans) + " scans, the most a picture may have here");
    if (Job.Errors.msg_code == JERR_BAD_PRECISION)
        Fail(SInvalidBitmap,
            "samples of " + std::to_string(Job.Errors.msg_parm.i[0])
                + " bits are not read, only of 8");
    Fail(SInvalidBitmap, std::string("libjpeg: ") + Job.Message);
}

void CheckKind(const jpeg_decompress_struct& Info)
{
    CheckSide(Info.image_width, "width");
    CheckSide(Info.image_height, "height");
    if (Info.arith_code)
        Fail(SInvalidBitmap, "arithmetic coding is not read");
    switch (Info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        break;
    case JCS_CMYK:
        Fail(SInvalidBitmap, "CMYK pictures are not read");
    case JCS_YCCK:
        Fail(SInvalidBitmap, "YCCK (CMYK) pictures are not read");
    default:
        Fail(SInvalidBitmap,
            "pictures of " + std::to_string(Info.num_components) + " components are not read");
    }
    // Components in scans of their own, and every progressive picture, need all coefficients
    // at once: 64 of 2 bytes for each block, counted in whole MCUs as libjpeg allocates them.
    if (Info.progressive_mode || Info.comps_in_scan < Info.num_components) {
        std::uint64_t Bytes = 0;
        for (int I = 0; I < Info.num_components; ++I) {
            const jpeg_component_info& Component = Info.comp_info[I];
            const auto Columns = (std::uint64_t { Component.width_in_blocks }
                                     + static_cast<unsigned>(Component.h_samp_factor) - 1)
                / static_cast<unsigned>(Component.h_samp_factor)
                * static_cast<unsigned>(Component.h_samp_factor);
            const auto Rows = (std::uint64_t { Component.height_in_blocks }
                                  + static_cast<unsigned>(Component.v_samp_factor) - 1)
                / static_cast<unsigned>(Component.v_samp_factor)
                * static_cast<unsigned>(Component.v_samp_factor);
            Bytes += Columns * Rows * 64 * sizeof(JCOEF);
        }
        if (Bytes > MaxJpegCoefficientBytes)
            Fail(SInvalidBitmap,
                std::string(Info.progressive_mode ? "progressive" : "multi-scan") + " picture of "
                    + Str(Info.image_width) + " x " + Str(Info.image_height) + " needs "
                    + Str(Bytes >> 20) + " MiB of coefficients, over the cap of "
                    + Str(MaxJpegCoefficientBytes >> 20) + " MiB");
    }
}

} // namespace

TPicture ReadJpeg(const TByteSource& Source, TPictureWindow Keep)
{
    TByteStream Bytes(Source);
    TJpegJob Job;
    Job.Bytes = &Bytes;
    if (!Create(Job))
        Failed(Job);
    const TJpegState State(Job);
    if (!ReadHeader(Job))
        Failed(Job);
    CheckKind(Job.Info);

    const bool Colour = Job.Info.jpeg_color_space != JCS_GRAYSCALE;
    Job.Info.out_color_space = Colour ? JCS_RGB : JCS_GRAYSCALE;
    Job.Info.dct_method = JDCT_ISLOW;
    // A backstop under the check above: libjpeg refuses coefficient buffers past it itself.
    Job.Info.mem->max_memory_to_use = static_cast<long>(MaxJpegCoefficientBytes + (64 << 20));

    THeightGrid Grid(Job.Info.image_width, Job.Info.image_height, TOrientation::AsStored, Keep,
        THeightKind::Bytes);
    CheckCompressedKept(Grid.Kept(), "JPEG");
    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    const auto First = static_cast<JDIMENSION>(
        Columns.First > std::int64_t { CropMargin } ? Columns.First - CropMargin : 0);
    const auto Until = static_cast<JDIMENSION>(Columns.End) + CropMargin;
    JDIMENSION Offset = First;
    if (!Start(Job, Offset, Until - First))
        Failed(Job);

    const auto Components = static_cast<std::size_t>(Job.Info.output_components);
    std::vector<JSAMPLE> Row(static_cast<std::size_t>(Job.Info.output_width) * Components);
    const auto Width = static_cast<std::size_t>(Columns.End - Columns.First);
    std::vector<std::uint8_t> Greys(Width);
    // Where the first needed column lies in the decoded, cropped row.
    const auto Skip = static_cast<std::size_t>(Columns.First - Offset);
    for (std::int64_t Y = 0; Y < Rows.End; ++Y) {
        if (!ReadRow(Job, Row.data()))
            Failed(Job);
        if (Y < Rows.First)
            continue;
        const JSAMPLE* From = Row.data() + Skip * Components;
        if (Colour)
            for (std::size_t X = 0; X < Width; ++X)
                Greys[X] = GreyFromRgb(From[3 * X], From[3 * X + 1], From[3 * X + 2]);
        else
            std::copy_n(From, Width, Greys.data());
        Grid.AddBytes(Y, Greys);
    }
    return Grid.Finish();
}
