// The viewer shell on Qt's offscreen platform: the frame loop, its pacing, the slider and the
// form. The application object, its main form and its run loop exist once per process, as in
// the program, so ctest runs each test in a process of its own.
#include "Exceptions.h"
#include "FakeCounter.h"
#include "Forms_p.h"
#include "FrameClock.h"
#include "MakeBmp.h"
#include "MemoryLimit.h"
#include "Oracle.h"
#include "RecordingCanvas.h"
#include "ReliefState.h"
#include "ScratchDir.h"
#include "VemorauN.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QMessageBox>
#include <QPointer>
#include <QResource>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Heights (r + c) mod 256: they span 0..255, so preparation leaves them as they are and the
// expected picture follows from the shading alone.
int HeightAt(int Row, int Column)
{
    return (Row + Column) & 0xFF;
}

void WritePicture(
    const std::vector<std::uint32_t>& Palette = GreyRamp(), const std::string& Path = ImageFileName)
{
    std::vector<TBytes> Rows(MapSize, TBytes(MapSize));
    for (int Row = 0; Row < MapSize; ++Row)
        for (int Column = 0; Column < MapSize; ++Column)
            Rows[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Column)]
                = static_cast<std::uint8_t>(HeightAt(Row, Column));
    WriteFile(Path, MakeBmp(MapSize, MapSize, Palette, Rows));
}

// The level whose shading a drawing shows, or -1 when it matches none.
int LevelShown(const std::vector<std::uint8_t>& Pixels)
{
    for (int Level = 0; Level < 256; ++Level) {
        bool Matches = true;
        for (int Row = 0; Row < MapSize && Matches; Row += 7)
            for (int Column = 0; Column < MapSize && Matches; Column += 3)
                Matches = Pixels[static_cast<std::size_t>(Row * MapSize + Column)]
                    == ExpectedShade(HeightAt(Row, Column), Level);
        if (Matches)
            return Level;
    }
    return -1;
}

QSlider& Slider()
{
    return *Vemora->TrackBar1->Internals().Slider;
}
TFormWidget& Window()
{
    return Vemora->Internals().Widget;
}

class Shell : public testing::Test {
protected:
    void SetUp() override
    {
        WritePicture();
        ScriptedReadings.clear();
        Application->CreateForm(Vemora);
    }

    // The frame loop's own entry point, as the run loop calls it.
    bool Idle()
    {
        bool Done = true;
        Vemora->ApplicationIdle(Vemora, Done);
        return Done;
    }

    TScratchDir Scratch;
    TRecordingCanvas Recorder;
};

TEST_F(Shell, FirstFramePreparesAndDrawsNothingLaterFramesDraw)
{
    EXPECT_EQ(RenderState, 0);
    ReliefCanvas = &Recorder;

    EXPECT_FALSE(Idle()); // Call again as soon as the queue is empty.
    EXPECT_EQ(RenderState, 1);
    EXPECT_TRUE(Recorder.Drawings.empty());

    EXPECT_FALSE(Idle());
    EXPECT_FALSE(Idle());
    ASSERT_EQ(Recorder.Drawings.size(), 2u);
    EXPECT_EQ(LevelShown(Recorder.Drawings[0].Pixels), 0);
    EXPECT_EQ(RenderState, 1);
}

TEST_F(Shell, TheWaitPassesUntilTheReadingIsPastThePeriod)
{
    ReliefCanvas = &Recorder;
    Idle(); // prepare
    struct TCase {
        const char* Name;
        std::int64_t Frequency;
        std::deque<std::int64_t> Readings;
        int Passes;
    };
    // The last frame mark is 5000; 30000 ticks a second make a period of 1000 ticks.
    const std::vector<TCase> Cases = {
        { "a reading equal to the period waits one more pass", 30000, { 5500, 6000, 6001 }, 3 },
        { "an overrun frame still gets one pass", 30000, { 9000 }, 1 },
        { "just past the period", 30000, { 6001 }, 1 },
        { "the period is truncated: 30029 / 30 is 1000", 30029, { 6000, 6001 }, 2 },
        { "a counter that went back waits on", 30000, { 4000, 5999, 7000 }, 3 },
    };
    for (const TCase& Case : Cases) {
        LastFrameCount = 5000;
        CounterFrequency = Case.Frequency;
        ScriptedReadings = Case.Readings;
        CounterReadings = 0;
        // A message waiting before the frame must be handled inside its wait.
        bool Handled = false;
        QTimer::singleShot(0, [&] { Handled = true; });

        Idle();

        EXPECT_EQ(CounterReadings, Case.Passes) << Case.Name;
        EXPECT_EQ(LastFrameCount, Case.Readings.back()) << Case.Name; // the last reading
        EXPECT_TRUE(Handled) << Case.Name;
    }
}

TEST_F(Shell, ASliderMoveDuringTheWaitShowsInTheNextFrame)
{
    ReliefCanvas = &Recorder;
    Idle(); // prepare
    // Delivered by the message processing inside the first frame's wait.
    QTimer::singleShot(0, [] { QTest::keyClick(&Slider(), Qt::Key_End); });
    Idle();
    Idle();
    ASSERT_EQ(Recorder.Drawings.size(), 2u);
    EXPECT_EQ(LevelShown(Recorder.Drawings[0].Pixels), 0);
    EXPECT_EQ(SliderLevel, 255);
    EXPECT_EQ(LevelShown(Recorder.Drawings[1].Pixels), 255);
}

TEST_F(Shell, KeysMoveTheLevelByTheToolkitsSteps)
{
    struct TCase {
        Qt::Key Key;
        int From;
        int To;
    };
    const std::vector<TCase> Cases = {
        { Qt::Key_Right, 10, 11 },
        { Qt::Key_Up, 10, 11 },
        { Qt::Key_Left, 10, 9 },
        { Qt::Key_Down, 10, 9 },
        { Qt::Key_PageUp, 10, 12 },
        { Qt::Key_PageDown, 10, 8 },
        { Qt::Key_Home, 10, 0 },
        { Qt::Key_End, 10, 255 },
        { Qt::Key_Left, 0, 0 },
        { Qt::Key_PageDown, 1, 0 },
        { Qt::Key_Right, 255, 255 },
        { Qt::Key_PageUp, 254, 255 },
    };
    for (const TCase& Case : Cases) {
        Vemora->TrackBar1->SetPosition(Case.From);
        ASSERT_EQ(SliderLevel, Case.From);
        QTest::keyClick(&Slider(), Case.Key);
        EXPECT_EQ(SliderLevel, Case.To) << QTest::toString(Case.Key) << " from " << Case.From;
    }
}

TEST_F(Shell, FormAndSliderSettings)
{
    Vemora->Show();
    QApplication::processEvents();

    EXPECT_EQ(Window().objectName(), "Vemora");
    EXPECT_EQ(Vemora->Caption(), "Vemora");
    EXPECT_EQ(Vemora->Color(), clBlack);
    EXPECT_EQ(Vemora->WindowState(), TWindowState::wsMaximized);
    EXPECT_EQ(Window().RestoredBounds, QRect(-4, -4, 808, 608));
    EXPECT_EQ(Slider().geometry(), QRect(520, 208, 150, 25));
    EXPECT_EQ(Slider().orientation(), Qt::Horizontal);
    EXPECT_EQ(Slider().minimum(), 0);
    EXPECT_EQ(Slider().maximum(), 255);
    EXPECT_EQ(Slider().value(), 0);
    EXPECT_EQ(Slider().singleStep(), 1);
    EXPECT_EQ(Slider().pageStep(), 2);
    EXPECT_EQ(Slider().tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(QApplication::focusWidget(), &Slider());
    EXPECT_EQ(SliderLevel, 0);
}

// Read back in device pixels: the picture is 500 x 500 of them at the top-left whatever the
// scale (ctest runs this once more at scales 2 and 1.5), through the file's colour table, grey
// ramp or not, and the rest is the form's black. Read both from the window's backing store, which
// frames paint into, and from a grab, which paints the window anew from the picture it keeps.
TEST_F(Shell, ThePictureOnTheWindowIsExact)
{
    std::vector<std::uint32_t> Colourful(256);
    for (std::uint32_t I = 0; I < 256; ++I)
        Colourful[I] = I << 16 | (255 - I) << 8 | ((I * 7) & 0xFF);
    Vemora->Show();
    for (const std::vector<std::uint32_t>& Palette : { GreyRamp(), Colourful }) {
        WritePicture(Palette);
        RenderState = 0;
        Idle(); // prepare
        Vemora->TrackBar1->SetPosition(200);
        Idle();

        QPaintDevice* Store = Window().backingStore()->paintDevice();
        ASSERT_EQ(Store->devType(), QInternal::Image);
        const QImage Grabbed = Window().grab().toImage();
        for (const QImage* Shown : { static_cast<const QImage*>(Store), &Grabbed }) {
            const QImage& Image = *Shown;
            SCOPED_TRACE(Shown == &Grabbed ? "grabbed" : "backing store");
            ASSERT_GE(Image.width(), MapSize + 1);
            ASSERT_GE(Image.height(), MapSize + 1);
            for (int Row = 0; Row < MapSize; ++Row)
                for (int Column = 0; Column < MapSize; ++Column) {
                    const std::uint32_t Rgb = Palette[ExpectedShade(HeightAt(Row, Column), 200)];
                    ASSERT_EQ(Image.pixel(Column, Row), 0xFF000000u | Rgb)
                        << "row " << Row << " column " << Column;
                }
            EXPECT_EQ(Image.pixel(MapSize, 0), qRgb(0, 0, 0));
            EXPECT_EQ(Image.pixel(0, MapSize), qRgb(0, 0, 0));
        }
    }
}

// A picture named on the command line is read from where it is, wherever the current folder
// is, and a failure names it as given.
TEST_F(Shell, ThePictureNamedOnTheCommandLineIsTheOneRead)
{
    ReliefCanvas = &Recorder;
    std::filesystem::remove(ImageFileName);
    std::filesystem::create_directory("photos");
    WritePicture(GreyRamp(), "photos/x.bmp");
    ImageFileName = "photos/x.bmp";
    Idle(); // prepare
    Idle();
    ASSERT_EQ(Recorder.Drawings.size(), 1u);
    EXPECT_EQ(LevelShown(Recorder.Drawings[0].Pixels), 0);

    ImageFileName = "photos/missing.bmp";
    RenderState = 0;
    try {
        FrameStep();
        ADD_FAILURE() << "a missing file was read";
    } catch (const EFOpenError& Failure) {
        EXPECT_STREQ(Failure.what(), "Cannot open file photos/missing.bmp");
    }
    ImageFileName = "vemora.bmp";
}

// The slider's top-left is at device pixel (520, 208) at every scale, and it is drawn at its
// scaled size, as a slider of its unscaled size drawn alone at that scale: ctest runs this at
// scales 1, 1.5 and 2. The window is made wide enough to show all of it at any of them.
TEST_F(Shell, TheSliderKeepsItsDevicePixelsAtAnyScale)
{
    Vemora->Show();
    Window().showNormal();
    Window().setGeometry(0, 0, 1000, 700);
    QApplication::processEvents();
    const qreal Ratio = Window().devicePixelRatioF();
    TSliderWidget& Placed = *Vemora->TrackBar1->Internals().Slider;
    const QPointF DeviceOrigin = (QPointF(Placed.pos()) + Placed.DrawOffset) * Ratio;
    EXPECT_NEAR(DeviceOrigin.x(), 520, 1e-6) << "at scale " << Ratio;
    EXPECT_NEAR(DeviceOrigin.y(), 208, 1e-6) << "at scale " << Ratio;

    // What shows: the bounding box of everything not black beside and below the picture.
    auto Drawn = [](const QImage& Image, int Left, int Top) {
        QRect Box;
        for (int Y = Top; Y < Image.height(); ++Y)
            for (int X = Left; X < Image.width(); ++X)
                if (Image.pixel(X, Y) != qRgb(0, 0, 0))
                    Box |= QRect(X, Y, 1, 1);
        return Box;
    };
    const QImage Shown = Window().grab().toImage();
    ASSERT_EQ(Shown.width(), qRound(1000 * Ratio));
    const QRect OnWindow = Drawn(Shown, MapSize, 0) | Drawn(Shown, 0, MapSize);

    QSlider Alone(Qt::Horizontal);
    Alone.setRange(0, 255);
    Alone.setFocusPolicy(Qt::StrongFocus);
    Alone.resize(150, 25);
    QImage Expected(qCeil(150 * Ratio), qCeil(25 * Ratio), QImage::Format_RGB32);
    Expected.setDevicePixelRatio(Ratio);
    Expected.fill(Qt::black);
    Alone.render(&Expected, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect Reference = Drawn(Expected, 0, 0);
    ASSERT_FALSE(Reference.isEmpty());
    auto Text = [](const QRect& Box) {
        return std::to_string(Box.left()) + "," + std::to_string(Box.top()) + " "
            + std::to_string(Box.width()) + "x" + std::to_string(Box.height());
    };
    EXPECT_EQ(Text(OnWindow), Text(Reference.translated(520, 208))) << "at scale " << Ratio;
}

// What a screen reader finds: the window as a frame named by its caption, holding the picture
// as an image named after its file once a frame has shown it, and the slider, named and
// described, whose value is the level and follows the keys.
TEST_F(Shell, AScreenReaderFindsTheFrameThePictureAndTheLevel)
{
    Vemora->Show();
    QApplication::processEvents();
    QAccessibleInterface* Frame = QAccessible::queryAccessibleInterface(&Window());
    ASSERT_NE(Frame, nullptr);
    EXPECT_EQ(Frame->role(), QAccessible::Window);
    EXPECT_EQ(Frame->text(QAccessible::Name), "Vemora");
    ASSERT_EQ(Frame->childCount(), 2);
    QAccessibleInterface* Picture = Frame->child(0);
    QAccessibleInterface* Level = Frame->child(1);
    ASSERT_NE(Picture, nullptr);
    ASSERT_NE(Level, nullptr);
    EXPECT_EQ(Picture->role(), QAccessible::Graphic);
    EXPECT_EQ(Picture->parent(), Frame);
    EXPECT_EQ(Frame->indexOfChild(Picture), 0);
    EXPECT_EQ(Frame->indexOfChild(Level), 1);
    EXPECT_EQ(Level->object(), &Slider());
    // Nothing is shown before the first frame that draws.
    EXPECT_TRUE(Picture->state().invisible);
    EXPECT_EQ(Picture->text(QAccessible::Name), "");

    Idle(); // prepare
    Idle();
    EXPECT_FALSE(Picture->state().invisible);
    EXPECT_EQ(Picture->text(QAccessible::Name), "vemora.bmp");
    EXPECT_EQ(Picture->text(QAccessible::Description).toStdString(),
        std::filesystem::absolute(ImageFileName).string());
    const qreal Ratio = Window().devicePixelRatioF();
    const QRect Shown(
        Window().mapToGlobal(QPoint(0, 0)), QSize(qCeil(MapSize / Ratio), qCeil(MapSize / Ratio)));
    EXPECT_EQ(Picture->rect(), Shown);
    EXPECT_EQ(Frame->childAt(Shown.left() + 10, Shown.top() + 10), Picture);
    const QPoint OnSlider = Slider().mapToGlobal(Slider().rect().center());
    EXPECT_EQ(Frame->childAt(OnSlider.x(), OnSlider.y()), Level);

    EXPECT_EQ(Level->role(), QAccessible::Slider);
    EXPECT_EQ(Level->text(QAccessible::Name), "Level");
    const QString Says = Level->text(QAccessible::Description);
    for (const char* Word : { "sunken", "flat", "raised" })
        EXPECT_TRUE(Says.contains(QLatin1String(Word))) << Says.toStdString();
    QAccessibleValueInterface* Value = Level->valueInterface();
    ASSERT_NE(Value, nullptr);
    EXPECT_EQ(Value->minimumValue().toInt(), 0);
    EXPECT_EQ(Value->maximumValue().toInt(), 255);
    EXPECT_EQ(Value->currentValue().toInt(), 0);
    QTest::keyClick(&Slider(), Qt::Key_Right);
    EXPECT_EQ(Value->currentValue().toInt(), 1);
    QTest::keyClick(&Slider(), Qt::Key_End);
    EXPECT_EQ(Value->currentValue().toInt(), 255);
    EXPECT_EQ(SliderLevel, 255);
}

// The picture's description goes with its form, and nothing of it is left to be asked for.
TEST(Forms, APicturesDescriptionGoesWithItsForm)
{
    auto* Form = new TForm;
    QAccessibleInterface* Frame = QAccessible::queryAccessibleInterface(&Form->Internals().Widget);
    ASSERT_NE(Frame, nullptr);
    QAccessibleInterface* Picture = Frame->child(0);
    ASSERT_NE(Picture, nullptr);
    const QAccessible::Id PictureId = QAccessible::uniqueId(Picture);
    const QAccessible::Id FrameId = QAccessible::uniqueId(Frame);
    delete Form;
    EXPECT_EQ(QAccessible::accessibleInterface(FrameId), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(PictureId), nullptr);
}

// A failure's reason, when it has one, goes to standard error on a second line; the box keeps
// the message alone.
TEST_F(Shell, AReasonGoesOnASecondLineOfStandardErrorOnly)
{
    struct TCase {
        std::function<void()> Raise;
        std::string Box;
        std::vector<std::string> Lines;
    };
    const std::string T = Application->Title() + ": ";
    char LimitText[160];
    MemoryLimitWords(LimitText, sizeof LimitText);
    const std::string Limit = LimitText;
    const std::vector<TCase> Cases = {
        { [] { throw EBitmapError(SInvalidBitmap, "compression 5 is not read", "/home/u/v.bmp"); },
            "Bitmap image is not valid.",
            { "Bitmap image is not valid.", "/home/u/v.bmp: compression 5 is not read" } },
        { [] { throw EInvalidOp(SInvalidOp, "every pixel of the used 500 x 500 part is 87"); },
            "Invalid floating point operation.",
            { "Invalid floating point operation.",
                "every pixel of the used 500 x 500 part is 87" } },
        { [] { throw EFOpenError("Cannot open file x.bmp"); }, "Cannot open file x.bmp.",
            { "Cannot open file x.bmp." } },
        // A subject alone says nothing more than the message.
        { [] { throw EFOpenError("Cannot open file x.bmp", "", "/tmp/x.bmp"); },
            "Cannot open file x.bmp.", { "Cannot open file x.bmp." } },
        { [] { throw std::runtime_error("not ours"); }, "not ours.", { "not ours." } },
        // A shortage of memory says so, with the limit the system sets, if any.
        { [] {
             throw EOutOfMemory(SOutOfMemory, "memory ran out while it was read", "/home/u/v.png");
         },
            "Not enough memory to show the picture.",
            { "Not enough memory to show the picture.",
                "/home/u/v.png: memory ran out while it was read" + Limit } },
        // As does one that reaches the loop bare, not as "std::bad_alloc.".
        { [] { throw std::bad_alloc(); }, "Not enough memory to show the picture.",
            { "Not enough memory to show the picture.", "memory ran out" + Limit } },
    };
    for (const TCase& Case : Cases) {
        QString Box;
        QTimer Dismiss;
        QObject::connect(&Dismiss, &QTimer::timeout, [&] {
            if (auto* Shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Box = Shown->text();
                Shown->button(QMessageBox::Ok)->click();
            }
        });
        Dismiss.start(10);
        testing::internal::CaptureStderr();
        try {
            Case.Raise();
        } catch (const std::exception& Failure) {
            Application->ShowException(Failure);
        }
        const std::string Errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Box.toStdString(), Case.Box);
        // Qt's offscreen platform adds notes of its own; ours are the lines that start with
        // the program's name, together and in order.
        std::string Ours;
        std::istringstream Stream(Errors);
        for (std::string Line; std::getline(Stream, Line);)
            if (Line.rfind(T, 0) == 0)
                Ours += Line + "\n";
        std::string Wanted;
        for (const std::string& Line : Case.Lines)
            Wanted += T + Line + "\n";
        EXPECT_EQ(Ours, Wanted);
        EXPECT_NE(Errors.find(Wanted), std::string::npos) << Errors;
    }
}

// Qt does not survive an allocation that fails inside it, so without room to spare the error
// box is not begun: the lines are said, and one more says why no box follows.
TEST_F(Shell, WithoutRoomForTheErrorBoxTheLinesAreSaidAndNoBoxIsBegun)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own allocator cannot run under an address-space limit";
#else
    struct rlimit Before = {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &Before), 0);
    const std::string T = Application->Title() + ": ";
    char LimitText[160];
    QTimer Dismiss;
    bool BoxShown = false;
    QObject::connect(&Dismiss, &QTimer::timeout, [&] {
        if (auto* Shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            BoxShown = true;
            Shown->button(QMessageBox::Ok)->click();
        }
    });
    Dismiss.start(10);
    testing::internal::CaptureStderr();
    try {
        throw EBitmapError(SInvalidBitmap, "the file does not start with BM", "/home/u/v.bmp");
    } catch (const std::exception& Failure) {
        // Room for a little more than the lines, much less than a box: the address space in
        // use now and one more megabyte.
        std::ifstream Statm("/proc/self/statm");
        std::uint64_t Pages = 0;
        Statm >> Pages;
        struct rlimit Tight = Before;
        Tight.rlim_cur = Pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &Tight), 0);
        // An emulator (qemu-user) keeps such limits to itself.
        void* Probe = mmap(nullptr, 64u << 20, PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (Probe != MAP_FAILED) {
            munmap(Probe, 64u << 20);
            setrlimit(RLIMIT_AS, &Before);
            testing::internal::GetCapturedStderr();
            GTEST_SKIP() << "the address space cannot be limited here";
        }
        Application->ShowException(Failure);
        MemoryLimitWords(LimitText, sizeof LimitText);
        setrlimit(RLIMIT_AS, &Before);
    }
    const std::string Errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(BoxShown);
    const std::string Wanted = T + "Bitmap image is not valid.\n" + T
        + "/home/u/v.bmp: the file does not start with BM\n" + T
        + "not enough memory to show the error box" + LimitText + "\n";
    EXPECT_NE(Errors.find(Wanted), std::string::npos) << Errors;
    EXPECT_NE(std::string(LimitText).find("the address space is limited to"), std::string::npos);
#endif
}

// The run loop runs once per process; ctest gives each test its own.
#define SKIP_UNLESS_FIRST_RUN()                                                                    \
    if (Application->Terminated() || Application->MainForm() != Vemora)                            \
    GTEST_SKIP() << "the run loop runs once per process: run this test on its own"

TEST_F(Shell, ClosingTheWindowEndsTheRunWithStatusZero)
{
    SKIP_UNLESS_FIRST_RUN();
    // Closed once the first frame is out, or after 5 s without one (and then the last check
    // fails): a fixed short delay is too short where the machine is slow, as under qemu-user.
    QTimer Poll;
    const auto Start = std::chrono::steady_clock::now();
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        if (RenderState == 1
            || std::chrono::steady_clock::now() - Start > std::chrono::seconds(5)) {
            Poll.stop();
            Vemora->Close();
        }
    });
    Poll.start(20);
    EXPECT_EQ(Application->Run(), 0);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(RenderState, 1);
}

TEST_F(Shell, CtrlQClosesTheWindowAsTheCloseButtonDoes)
{
    SKIP_UNLESS_FIRST_RUN();
    Vemora->TrackBar1->SetPosition(7);
    QTimer::singleShot(200, [] { QTest::keyClick(&Slider(), Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(5000, [] { Vemora->Close(); }); // Not reached when Ctrl+Q works.
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(Application->Run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(4))
        << "Ctrl+Q did not close the window";
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(SliderLevel, 7); // Not a key for the slider.
}

TEST_F(Shell, AFailedPreparationShowsOneErrorBoxAndEndsWithStatusOne)
{
    SKIP_UNLESS_FIRST_RUN();
    std::filesystem::remove(ImageFileName);
    struct TBox {
        QString Title, Text;
        QMessageBox::Icon Icon;
        QMessageBox::StandardButtons Buttons;
    };
    std::vector<TBox> Boxes;
    QTimer Dismiss;
    QObject::connect(&Dismiss, &QTimer::timeout, [&] {
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Boxes.push_back(
                { Box->windowTitle(), Box->text(), Box->icon(), Box->standardButtons() });
            Box->button(QMessageBox::Ok)->click();
        }
    });
    Dismiss.start(10);
    testing::internal::CaptureStderr();

    const int Status = Application->Run();

    const std::string Errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Status, 1);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Title.toStdString(), Application->Title());
    EXPECT_EQ(Boxes[0].Text, "Cannot open file vemora.bmp.");
    EXPECT_EQ(Boxes[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Boxes[0].Buttons, QMessageBox::Ok);
    // Qt's offscreen platform adds notes of its own to standard error; ours is one line.
    const std::string Line = Application->Title() + ": Cannot open file vemora.bmp.\n";
    const std::size_t At = Errors.find(Line);
    EXPECT_NE(At, std::string::npos) << Errors;
    EXPECT_EQ(Errors.find(Line, At + 1), std::string::npos) << Errors;
    EXPECT_EQ(RenderState, 0);
}

TEST(Application, ErrorTextGetsAFullStopUnlessItEndsInOneOrBelowIt)
{
    const std::vector<std::pair<std::string, std::string>> Cases = {
        { "Cannot open file vemora.bmp", "Cannot open file vemora.bmp." },
        { "Stream read error", "Stream read error." },
        { "ends in a digit 5", "ends in a digit 5." },
        { "slash/", "slash/." },
        { "already.", "already." },
        { "space ", "space " },
        { "bang!", "bang!" },
        { "paren)", "paren)" },
        { "comma,", "comma," },
        { "", "" },
    };
    for (const auto& [Message, Shown] : Cases)
        EXPECT_EQ(TApplication::ExceptionText(Message), Shown) << '"' << Message << '"';
}

// Qt owns the slider as the form's child; either may go first.
TEST(Forms, AFormAndItsSliderCanBeDeletedInEitherOrder)
{
    {
        auto* Form = new TForm;
        auto* Bar = new TTrackBar(Form);
        QPointer<QSlider> Shown = Bar->Internals().Slider.data();
        delete Form;
        EXPECT_TRUE(Shown.isNull());
        delete Bar;
    }
    {
        auto* Form = new TForm;
        auto* Bar = new TTrackBar(Form);
        int Changes = 0;
        Bar->OnChange = [&](TObject*) { ++Changes; };
        delete Bar;
        EXPECT_TRUE(Form->Internals().Widget.findChildren<QSlider*>().isEmpty());
        delete Form;
        EXPECT_EQ(Changes, 0);
    }
}

// The program embeds its icon, and every window of the application shows it.
TEST(Application, TheWindowIconIsTheProgramsOwn)
{
    EXPECT_TRUE(QResource(TApplication::MainIconResource).isValid());
    const QSize Side(TApplication::MainIconSide, TApplication::MainIconSide);
    ASSERT_TRUE(QApplication::windowIcon().availableSizes().contains(Side));
    // Bare pixels read with the alpha in the wrong place, or as the wrong size, show another
    // picture: the lit side of the big hill is an opaque, near-white grey.
    const QImage Icon = QApplication::windowIcon().pixmap(Side).toImage();
    const QRgb Hill = Icon.pixel(Icon.width() * 45 / 128, Icon.height() * 50 / 128);
    EXPECT_EQ(qAlpha(Hill), 255);
    EXPECT_GT(qGray(Hill), 180);
    EXPECT_LE(std::abs(qRed(Hill) - qBlue(Hill)), 4);
}

TEST(Application, TitleIsTheProgramFileName)
{
    // This test program's file is shell_tests: no dot, already lower case.
    EXPECT_EQ(Application->Title(), "shell_tests");
}

} // namespace
