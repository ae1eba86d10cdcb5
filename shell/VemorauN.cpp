#include "VemorauN.h"

#include "Counter.h"
#include "FrameClock.h"
#include "ReliefState.h"

TVemora* Vemora = nullptr;

TVemora::TVemora()
{
    SetName("Vemora");
    SetCaption("Vemora");
    SetColor(clBlack);
    SetWindowState(TWindowState::wsMaximized);
    SetBounds(-4, -4, 808, 608);
    OnCreate = [this](TObject* Sender) { VemoraCreate(Sender); };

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
        PrepareHeightMap();
        RenderState = 1;
    } else if (RenderState == 1) {
        RenderRelief();
    }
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
