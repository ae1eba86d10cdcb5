#include "JpegReader.h"

#include "CodecInput.h"
#include "Exceptions.h"
#include "Exif.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// jpeglib.h needs size_t and FILE declared first, and jerror.h needs jpeglib.h.
#include <jpeglib.h>

#include <jerror.h>

using namespace PictureRules;

namespace {

// Decoded past the kept columns, so that upsampling at the edge of the cropped part sees the
// same neighbours as in the whole row.
constexpr JDIMENSION CropMargin = 32;

// One of the arrays in which libjpeg holds every coefficient of a component, while the scans of
// a picture that needs them all at once are read. Once the last scan is in, the rows are read in
// order from the top, and the pages of the rows passed are given back to the system as the
// picture's rows come out; otherwise the coefficients (183 MiB for an 8000 x 8000 colour photo)
// and the rows made of them would both be held in full at the end.
struct TCoefficientRows {
    jvirt_barray_ptr Array = nullptr;
    std::size_t RowBytes = 0;
    bool Seen = false;
    // The first row of the latest access, which no later one goes above.
    JDIMENSION Latest = 0;
    // Where a span of rows found one after another in memory starts, and how far from there
    // the pages are given back.
    JDIMENSION RunRow = 0;
    std::uintptr_t RunAddress = 0;
    std::uintptr_t GivenBack = 0;
};

// What libjpeg's callbacks and the steps below share. Only trivially destructible state lives
// where a longjmp can pass, besides the input's parked exception.
struct TJpegJob {
    jpeg_decompress_struct Info {};
    jpeg_error_mgr Errors {};
    jpeg_source_mgr Source {};
    jpeg_progress_mgr Progress {};
    std::jmp_buf Jump {};
    TCodecInput Input;
    bool TooManyScans = false;
    // The entropy-coded data ran into the end-of-image marker: libjpeg makes up what follows and
    // only warns. The first stored row it made up, and whether the scan cut short was one that
    // every row needs (a sequential scan, or a progressive one's first pass over the DC values)
    // rather than one that only adds detail.
    bool EndedEarly = false;
    std::uint64_t MadeUpFrom = 0;
    bool CutScanNeeded = false;
    char Message[JMSG_LENGTH_MAX] = {};
    // The first APP1 segment that holds EXIF, from its TIFF header on; its room is reserved
    // before libjpeg starts, so that filling it never allocates inside libjpeg's frames.
    std::vector<std::uint8_t> Exif;
    bool ExifSeen = false;
    // libjpeg's own memory manager's methods for the coefficient arrays, which the reader's
    // wrap; the arrays requested, and whether every scan is in, so that rows are only read.
    decltype(jpeg_memory_mgr::request_virt_barray) RequestRows = nullptr;
    decltype(jpeg_memory_mgr::access_virt_barray) AccessRows = nullptr;
    std::array<TCoefficientRows, MAX_COMPONENTS> Coefficients {};
    std::size_t CoefficientArrays = 0;
    bool ScansIn = false;
    bool RowsOutOfOrder = false;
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
// a picture it can still show, as other viewers show it. All but one: data that stops at the
// end-of-image marker leaves libjpeg making up every row after it, which the steps below refuse
// when it happens to a row that is kept.
void OnMessage(j_common_ptr Info, int Level)
{
    if (Level >= 0)
        return;
    const auto* Decompress = reinterpret_cast<j_decompress_ptr>(Info);
    TJpegJob& Job = JobOf(Info);
    if (Job.EndedEarly
        || !((Info->err->msg_code == JWRN_HIT_MARKER && Decompress->unread_marker == 0xD9)
            || Info->err->msg_code == JWRN_JPEG_EOF))
        return;
    Job.EndedEarly = true;
    Job.MadeUpFrom = std::uint64_t { Decompress->input_iMCU_row }
        * static_cast<unsigned>(Decompress->max_v_samp_factor) * DCTSIZE;
    // A DC scan's first pass (Ah 0); a refinement of its bits only adds precision.
    Job.CutScanNeeded = Decompress->Ss == 0 && Decompress->Ah == 0;
}

// Refuses a picture whose kept rows, stored rows [0, Rows), libjpeg had to make up.
void CheckNotMadeUp(const TJpegJob& Job, std::uint64_t Rows)
{
    if (Job.EndedEarly && Job.CutScanNeeded && Job.MadeUpFrom < Rows)
        Fail(SReadError,
            "the JPEG data ends at its end-of-image marker in row " + Str(Job.MadeUpFrom)
                + ", above the last row used");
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
    const std::span<const std::uint8_t> Got = Job.Input.Take(64 * 1024);
    if (Got.empty())
        Leave(Job);
    Job.Source.next_input_byte = Got.data();
    Job.Source.bytes_in_buffer = Got.size();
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
    Job.Input.Bytes->Seek(Job.Input.Bytes->Position() + (Skip - Job.Source.bytes_in_buffer));
    Job.Source.bytes_in_buffer = 0;
}

// The next byte of the marker libjpeg is reading; the source never suspends (OnFill leaves
// instead), so there is always one.
std::uint8_t MarkerByte(j_decompress_ptr Info)
{
    jpeg_source_mgr& Source = *Info->src;
    if (Source.bytes_in_buffer == 0)
        (*Source.fill_input_buffer)(Info);
    --Source.bytes_in_buffer;
    return *Source.next_input_byte++;
}

// An APP1 segment: the first one of "Exif\0\0" is kept, at most the 65533 bytes a segment
// holds; every other (XMP, a second EXIF) is passed over unread, so that they cost nothing.
boolean OnApp1(j_decompress_ptr Info)
{
    TJpegJob& Job = JobOf(reinterpret_cast<j_common_ptr>(Info));
    const unsigned High = MarkerByte(Info);
    const unsigned Length = High << 8 | MarkerByte(Info);
    long Left = Length >= 2 ? static_cast<long>(Length) - 2 : 0;
    static constexpr std::uint8_t Prefix[6] = { 'E', 'x', 'i', 'f', 0, 0 };
    if (!Job.ExifSeen && Left >= 6) {
        bool IsExif = true;
        for (const std::uint8_t Byte : Prefix) {
            IsExif = MarkerByte(Info) == Byte && IsExif;
            --Left;
        }
        if (IsExif) {
            Job.ExifSeen = true;
            for (; Left > 0; --Left)
                Job.Exif.push_back(MarkerByte(Info));
        }
    }
    if (Left > 0)
        (*Info->src->skip_input_data)(Info, Left);
    return TRUE;
}

void OnProgress(j_common_ptr Info)
{
    TJpegJob& Job = JobOf(Info);
    if (Job.Info.input_scan_number > MaxJpegScans) {
        Job.TooManyScans = true;
        Leave(Job);
    }
}

jvirt_barray_ptr OnRequestRows(j_common_ptr Info, int Pool, boolean PreZero,
    JDIMENSION BlocksPerRow, JDIMENSION Rows, JDIMENSION MostAccessed)
{
    TJpegJob& Job = JobOf(Info);
    const jvirt_barray_ptr Array
        = (*Job.RequestRows)(Info, Pool, PreZero, BlocksPerRow, Rows, MostAccessed);
    // libjpeg asks for one a component, MAX_COMPONENTS at most; any more are only not given back.
    if (Job.CoefficientArrays < Job.Coefficients.size()) {
        TCoefficientRows& Added = Job.Coefficients[Job.CoefficientArrays++];
        Added.Array = Array;
        Added.RowBytes = std::size_t { BlocksPerRow } * sizeof(JBLOCK);
    }
    return Array;
}

std::uintptr_t PageSize()
{
    static const auto Size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return Size;
}

// Once every scan is in, libjpeg reads the arrays from the top down, each access starting at or
// below the one before (a row or two above the current one, to smooth a picture that lacks
// detail scans): the rows above the latest access are never read again, and the whole pages they
// fill are given back, which the system fills with zeros if anything touched them again. The
// rows of an array lie one after another in a block of libjpeg's; rows that do not continue the
// span start a new one. An access above the latest one ends the read before it is used.
JBLOCKARRAY OnAccessRows(
    j_common_ptr Info, jvirt_barray_ptr Array, JDIMENSION First, JDIMENSION Count, boolean Writable)
{
    TJpegJob& Job = JobOf(Info);
    const JBLOCKARRAY Rows = (*Job.AccessRows)(Info, Array, First, Count, Writable);
    if (!Job.ScansIn || Count == 0)
        return Rows;
    const auto Found = std::find_if(Job.Coefficients.begin(),
        Job.Coefficients.begin() + static_cast<std::ptrdiff_t>(Job.CoefficientArrays),
        [&](const TCoefficientRows& Each) { return Each.Array == Array; });
    if (Found == Job.Coefficients.begin() + static_cast<std::ptrdiff_t>(Job.CoefficientArrays))
        return Rows;
    TCoefficientRows& Kept = *Found;
    const auto Address = reinterpret_cast<std::uintptr_t>(Rows[0]);
    const std::uintptr_t Page = PageSize();
    if (Kept.Seen && First < Kept.Latest) {
        Job.RowsOutOfOrder = true;
        Leave(Job);
    }
    if (!Kept.Seen || Address != Kept.RunAddress + (First - Kept.RunRow) * Kept.RowBytes) {
        Kept.Seen = true;
        Kept.RunRow = First;
        Kept.RunAddress = Address;
        Kept.GivenBack = (Address + Page - 1) / Page * Page;
    }
    Kept.Latest = First;
    const std::uintptr_t Until = Address / Page * Page;
    if (Until > Kept.GivenBack) {
        // Only ever a hint: a page not given back costs memory, never a pixel.
        (void)::madvise(
            reinterpret_cast<void*>(Kept.GivenBack), Until - Kept.GivenBack, MADV_DONTNEED);
        Kept.GivenBack = Until;
    }
    return Rows;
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
    jpeg_set_marker_processor(&Job.Info, JPEG_APP0 + 1, OnApp1);
    Job.RequestRows = Job.Info.mem->request_virt_barray;
    Job.AccessRows = Job.Info.mem->access_virt_barray;
    Job.Info.mem->request_virt_barray = OnRequestRows;
    Job.Info.mem->access_virt_barray = OnAccessRows;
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
    // A picture of many scans has read them all by now; from here its coefficients are only read.
    Job.ScansIn = true;
    const JDIMENSION Whole = Job.Info.output_width;
    Columns = std::min(Columns, Whole - std::min(Offset, Whole));
    if (Offset > 0 || Columns < Whole)
        jpeg_crop_scanline(&Job.Info, &Offset, &Columns);
    else
        Offset = 0;
    return true;
}

// Passes over the rows above the needed ones: libjpeg still decodes their entropy-coded data,
// which has no index, but leaves out the transform, upsampling and colour conversion.
bool SkipRows(TJpegJob& Job, JDIMENSION Count)
{
    if (setjmp(Job.Jump))
        return false;
    (void)jpeg_skip_scanlines(&Job.Info, Count);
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
    Job.Input.FailIfInputFailed("JPEG");
    // Left by the reader itself, whatever libjpeg's last message was.
    if (Job.RowsOutOfOrder)
        Fail(SInvalidBitmap, "libjpeg went back to coefficient rows it had passed");
    if (Job.Errors.msg_code == JERR_OUT_OF_MEMORY)
        throw EOutOfMemory(SOutOfMemory, std::string("libjpeg ran out of memory: ") + Job.Message);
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
    Job.Input.Bytes = &Bytes;
    Job.Exif.reserve(65535);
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

    THeightGrid Grid(Job.Info.image_width, Job.Info.image_height, ExifOrientation(Job.Exif), Keep,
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
    CheckNotMadeUp(Job, static_cast<std::uint64_t>(Rows.End));

    const auto Components = static_cast<std::size_t>(Job.Info.output_components);
    std::vector<JSAMPLE> Row(static_cast<std::size_t>(Job.Info.output_width) * Components);
    const auto Width = static_cast<std::size_t>(Columns.End - Columns.First);
    std::vector<std::uint8_t> Greys(Width);
    // Where the first needed column lies in the decoded, cropped row.
    const auto Skip = static_cast<std::size_t>(Columns.First - Offset);
    if (Rows.First > 0 && !SkipRows(Job, static_cast<JDIMENSION>(Rows.First)))
        Failed(Job);
    for (std::int64_t Y = Rows.First; Y < Rows.End; ++Y) {
        if (!ReadRow(Job, Row.data()))
            Failed(Job);
        CheckNotMadeUp(Job, static_cast<std::uint64_t>(Rows.End));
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
