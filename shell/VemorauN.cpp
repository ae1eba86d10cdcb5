#include "VemorauN.h"

#include "Bitmap.h"
#include "Counter.h"
#include "Formats.h"
#include "FrameClock.h"
#include "ReliefState.h"
#include "ViewSource.h"

#include <memory>
#include <optional>

TVemora* Vemora = nullptr;

TViewWish FirstViewWish;
bool ChooseAtStart = false;
TView ShownView;
TView WantedView;

namespace {

static_assert(ViewSide == MapSize, "a view is the height map");

// The picture shown, and one being opened in its place.
std::unique_ptr<TViewSource> Source;
std::unique_ptr<TViewSource> Opening;
TView RequestedView;

// A drag moves the view from where the press found it.
bool Dragging = false;
int DragX = 0;
int DragY = 0;
TView DragStart;
// The line says where the view is once the view is used (an option, a move, another picture);
// until then the window is what it was before views existed.
bool ViewUsed = false;
// A touchpad turns the wheel in many small parts; a step is a whole notch of 120.
int WheelTurned = 0;

bool OnPicture(int X, int Y)
{
    return X >= 0 && Y >= 0 && X < MapSize && Y < MapSize;
}

std::int64_t PictureWidth()
{
    return Source ? Source->Width() : 0;
}
std::int64_t PictureHeight()
{
    return Source ? Source->Height() : 0;
}

// The line under the slider and the picture's description say where the view is, and how far
// a read under way has got.
void ShowWhere()
{
    std::string Line = ViewUsed ? ViewLine(ShownView, PictureWidth(), PictureHeight()) : "";
    const TViewSource* Reading = Opening ? Opening.get() : Source.get();
    if (Reading && Reading->Progress() < 1)
        Line += (Line.empty() ? "" : ", ") + std::string("reading ")
            + std::to_string(static_cast<int>(Reading->Progress() * 100)) + " %";
    Vemora->Label1->SetCaption(Line);
    Vemora->Label1->SetVisible(!Line.empty());
    Vemora->SetPictureDescription(Line);
}

// After the first view: the picture's sides are the bitmap's, the view what the command line
// asked for, clamped to them.
void FirstViewShown()
{
    Source = std::make_unique<TViewSource>(ImageFileName);
    // A reader that does not say the whole sides is taken at the part it kept.
    const std::int64_t Width = HeightBitmap->FullWidth() > 0 ? HeightBitmap->FullWidth() : MapSize;
    const std::int64_t Height
        = HeightBitmap->FullHeight() > 0 ? HeightBitmap->FullHeight() : MapSize;
    Source->SetSides(Width, Height, HeightBitmap->SourcePath());
    ShownView = RequestedView = WantedView = WishedView(FirstViewWish, Width, Height);
    ViewUsed = ViewUsed || FirstViewWish != TViewWish {};
    ShowWhere();
}

// A later view: asked for when the inputs want another, taken when it has been read. A view
// that cannot be read is reported, and the one shown stays.
void StepView()
{
    if (!Opening && WantedView != RequestedView) {
        Source->Request(WantedView);
        RequestedView = WantedView;
    }
    TViewSource& From = Opening ? *Opening : *Source;
    std::optional<TPicture> Picture;
    try {
        Picture = From.Take();
    } catch (const std::exception& Failure) {
        if (Opening)
            Opening.reset();
        else
            WantedView = RequestedView = ShownView;
        Application->ShowException(Failure);
        return;
    }
    if (Picture) {
        if (Opening) {
            Source = std::move(Opening);
            ImageFileName = Source->FileName();
            RequestedView = WantedView = Source->TakenView();
        }
        ShownView = Source->TakenView();
        PrepareView(std::move(*Picture), Source->SourcePath());
    }
    ShowWhere();
}

void Want(const TView& View)
{
    ViewUsed = true;
    WantedView = Clamped(View, PictureWidth(), PictureHeight());
}

bool ChooseFile()
{
    if (!Vemora->OpenDialog1->Execute())
        return false;
    ImageFileName = Vemora->OpenDialog1->FileName();
    return true;
}

} // namespace

TVemora::TVemora()
{
    SetName("Vemora");
    SetCaption("Vemora");
    SetColor(clBlack);
    SetWindowState(TWindowState::wsMaximized);
    SetBounds(-4, -4, 808, 608);
    OnCreate = [this](TObject* Sender) { VemoraCreate(Sender); };
    OnMouseDown = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
        VemoraMouseDown(Sender, Button, Shift, X, Y);
    };
    OnMouseMove = [this](TObject* Sender, TShiftState Shift, int X, int Y) {
        VemoraMouseMove(Sender, Shift, X, Y);
    };
    OnMouseUp = [this](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
        VemoraMouseUp(Sender, Button, Shift, X, Y);
    };
    OnMouseWheel = [this](TObject* Sender, TShiftState Shift, int Delta, int X, int Y,
                       bool& Handled) { VemoraMouseWheel(Sender, Shift, Delta, X, Y, Handled); };
    // The slider keeps the focus and its keys; the view's keys are the form's.
    KeyPreview = true;
    OnKeyDown = [this](TObject* Sender, int& Key, TShiftState Shift) {
        VemoraKeyDown(Sender, Key, Shift);
    };
    OnDropFiles = [this](TObject* Sender, const std::vector<std::string>& FileNames) {
        VemoraDropFiles(Sender, FileNames);
    };

    TrackBar1 = new TTrackBar(this);
    TrackBar1->SetBounds(520, 208, 150, 25);
    TrackBar1->SetMax(255);
    TrackBar1->SetMin(0);
    TrackBar1->SetPosition(0);
    TrackBar1->SetOrientation(TTrackBarOrientation::trHorizontal);
    TrackBar1->SetTickStyle(TTickStyle::tsNone);
    TrackBar1->SetLineSize(1);
    TrackBar1->SetPageSize(2);
    TrackBar1->SetTabOrder(0);
    TrackBar1->SetAccessibleName("Level");
    TrackBar1->SetAccessibleDescription(
        "Sets the level of the relief: sunken at the left end (0), "
        "flat grey in the middle (128), raised at the right end (255)");
    TrackBar1->OnChange = [this](TObject* Sender) { TrackBar1Change(Sender); };

    Label1 = new TLabel(this);
    Label1->SetBounds(520, 240, 320, 20);

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Title = "Open a picture";
    OpenDialog1->AllTypesName = "Pictures";
    for (const TFormat& Format : Formats())
        for (const char* Type : Format.MimeTypes)
            OpenDialog1->MimeTypes.emplace_back(Type);
}

void TVemora::VemoraCreate(TObject*)
{
    Application->OnIdle = [this](TObject* Sender, bool& Done) { ApplicationIdle(Sender, Done); };
    ReliefCanvas = Canvas();
    RenderState = 0;
    SliderLevel = 0;
}

void FrameStep()
{
    if (RenderState == 0) {
        if (ChooseAtStart) {
            // Cancelled: nothing to show, and nothing went wrong.
            if (!ChooseFile()) {
                Application->Terminate();
                return;
            }
            ChooseAtStart = false;
        }
        if (FirstViewWish != TViewWish {})
            FirstWindow = [](std::int64_t Width, std::int64_t Height) {
                const TView View = WishedView(FirstViewWish, Width, Height);
                return TPictureWindow { MapSize, MapSize, View.X, View.Y,
                    static_cast<int>(View.Zoom) };
            };
        PrepareHeightMap();
        RenderState = 1;
        FirstViewShown();
    } else if (RenderState == 1) {
        StepView();
        RenderRelief();
    }
}

void OpenPicture(const std::string& FileName)
{
    if (RenderState != 1)
        return;
    ViewUsed = true;
    Opening = std::make_unique<TViewSource>(FileName);
    Opening->Request({});
}

void TVemora::ApplicationIdle(TObject*, bool& Done)
{
    Done = false;
    FrameStep();
    // The wait spins instead of sleeping: the period is short, no timer is that exact, and
    // reading the counter between passes handles a slider move within the same frame. Each
    // pass runs at least once, so messages are handled even when a frame overran its period.
    std::int64_t Reading = 0;
    do {
        QueryPerformanceCounter(&Reading);
        Application->ProcessMessages();
    } while (!(Reading - LastFrameCount > CounterFrequency / FrameRate));
    LastFrameCount = Reading;
}

void TVemora::TrackBar1Change(TObject*)
{
    SliderLevel = TrackBar1->Position();
}

void TVemora::VemoraMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y)
{
    if (Button != TMouseButton::mbLeft || RenderState != 1 || !OnPicture(X, Y))
        return;
    Dragging = true;
    DragX = X;
    DragY = Y;
    DragStart = WantedView;
}

void TVemora::VemoraMouseMove(TObject*, TShiftState Shift, int X, int Y)
{
    if (!Dragging || !(Shift & ssLeft) || !Source)
        return;
    Want(Dragged(DragStart, X - DragX, Y - DragY, PictureWidth(), PictureHeight()));
}

void TVemora::VemoraMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button != TMouseButton::mbLeft || !Dragging)
        return;
    VemoraMouseMove(Sender, Shift | ssLeft, X, Y);
    Dragging = false;
}

void TVemora::VemoraMouseWheel(TObject*, TShiftState, int WheelDelta, int X, int Y, bool& Handled)
{
    if (RenderState != 1 || !Source || !OnPicture(X, Y))
        return;
    Handled = true;
    WheelTurned += WheelDelta;
    // Turned away from the user zooms in, as in most viewers.
    for (; WheelTurned >= 120; WheelTurned -= 120)
        Want(
            ZoomedAt(WantedView, ZoomedIn(WantedView.Zoom), X, Y, PictureWidth(), PictureHeight()));
    for (; WheelTurned <= -120; WheelTurned += 120)
        Want(ZoomedAt(WantedView, ZoomedOut(WantedView.Zoom, PictureWidth(), PictureHeight()), X, Y,
            PictureWidth(), PictureHeight()));
}

void TVemora::VemoraKeyDown(TObject*, int& Key, TShiftState Shift)
{
    if (RenderState != 1 || !Source || (Shift & ssAlt))
        return;
    const std::int64_t Width = PictureWidth();
    const std::int64_t Height = PictureHeight();
    const std::int64_t Step = 50 * WantedView.Zoom;
    const TView& View = WantedView;
    if (Shift & ssCtrl) {
        if (Key == 'O') {
            Key = 0;
            if (OpenDialog1->Execute())
                OpenPicture(OpenDialog1->FileName());
        }
        return;
    }
    if (Shift & ssShift) {
        switch (Key) {
        case vkLeft:
            Want(Moved(View, -Step, 0, Width, Height));
            break;
        case vkRight:
            Want(Moved(View, Step, 0, Width, Height));
            break;
        case vkUp:
            Want(Moved(View, 0, -Step, Width, Height));
            break;
        case vkDown:
            Want(Moved(View, 0, Step, Width, Height));
            break;
        default:
            break;
        }
        if (Key >= vkLeft && Key <= vkDown) {
            Key = 0;
            return;
        }
    }
    switch (Key) {
    case '-':
        Want(ZoomedAtCentre(View, ZoomedOut(View.Zoom, Width, Height), Width, Height));
        break;
    case '+':
    case '=':
        Want(ZoomedAtCentre(View, ZoomedIn(View.Zoom), Width, Height));
        break;
    case 'F':
        Want(ZoomedAtCentre(View, FitZoom(Width, Height), Width, Height));
        break;
    case '1':
        Want(ZoomedAtCentre(View, 1, Width, Height));
        break;
    default:
        return;
    }
    Key = 0;
}

void TVemora::VemoraDropFiles(TObject*, const std::vector<std::string>& FileNames)
{
    if (!FileNames.empty())
        OpenPicture(FileNames.front());
}
