// The main form: a black window with the live relief at its top-left and the slider beside it.
#pragma once

#include "Forms.h"

class TVemora : public TForm {
public:
    TVemora();

    TTrackBar* TrackBar1;

    void VemoraCreate(TObject* Sender);
    void ApplicationIdle(TObject* Sender, bool& Done);
    void TrackBar1Change(TObject* Sender);
};

extern TVemora* Vemora;

// One frame: the first prepares the height map, every later one shades and draws it.
void FrameStep();
