// The main form: a black window with the live relief at its top-left, the slider beside it and
// under the slider a line that says where the view is.
#pragma once

#include "Forms.h"
#include "View.h"

class TVemora : public TForm {
public:
    TVemora();

    TTrackBar* TrackBar1;
    TLabel* Label1;
    TOpenDialog* OpenDialog1;

    void VemoraCreate(TObject* Sender);
    void ApplicationIdle(TObject* Sender, bool& Done);
    void TrackBar1Change(TObject* Sender);
    void VemoraMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void VemoraMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void VemoraMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void VemoraMouseWheel(
        TObject* Sender, TShiftState Shift, int WheelDelta, int X, int Y, bool& Handled);
    void VemoraKeyDown(TObject* Sender, int& Key, TShiftState Shift);
    void VemoraDropFiles(TObject* Sender, const std::vector<std::string>& FileNames);
};

extern TVemora* Vemora;

// What the command line asks of the first view; the default is the top-left at 1:1.
extern TViewWish FirstViewWish;
// With no FILE, ask for one with the file chooser instead of reading vemora.bmp.
extern bool ChooseAtStart;

// The view shown, and the one the inputs ask for, which the next frame reads.
extern TView ShownView;
extern TView WantedView;

// One frame: the first prepares the height map, every later one takes a view that has been
// read, if any, then shades and draws the height map.
void FrameStep();

// Opens another picture at its top-left at 1:1; it replaces the one shown once it is read, and
// the one shown stays when it cannot be.
void OpenPicture(const std::string& FileName);
