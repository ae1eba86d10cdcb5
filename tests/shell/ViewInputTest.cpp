// The view on Qt's offscreen platform: each input (keys, drag, wheel, a dropped file, the file
// chooser) changes the view, and the next frame shows it, its heights held against a model of
// the view worked out here from the picture's own pixels: the crop, the block means, the
// stretch. Each test runs in a process of its own.
#include "Exceptions.h"
#include "FakeCounter.h"
#include "Forms_p.h"
#include "MakeBmp.h"
#include "Oracle.h"
#include "ReliefState.h"
#include "ScratchDir.h"
#include "VemorauN.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

namespace {

// A 2000 x 1500 grey picture whose heights vary in both directions and within every block, so
// that a wrong origin, zoom or mean shows.
constexpr int BigWidth = 2000;
constexpr int BigHeight = 1500;
int BigHeightAt(int Row, int Column)
{
    return (Row * 3 + Column * 5 + (Row * Column) % 7) & 0xFF;
}

std::vector<TBytes> BigRows(const std::function<int(int, int)>& At = BigHeightAt,
    int Width = BigWidth, int Height = BigHeight)
{
    std::vector<TBytes> Rows(
        static_cast<std::size_t>(Height), TBytes(static_cast<std::size_t>(Width)));
    for (int Row = 0; Row < Height; ++Row)
        for (int Column = 0; Column < Width; ++Column)
            Rows[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Column)]
                = static_cast<std::uint8_t>(At(Row, Column));
    return Rows;
}

// The heights of a view as the user sees them: screen pixel (i, j) is the mean, rounded half
// up, of the block of N x N picture pixels from (X + N i, Y + N j), cut to the picture; a block
// wholly outside is 0; then the extremes are stretched to 0..255, rounded half to even.
std::vector<int> ModelView(const std::vector<TBytes>& Rows, const TView& View)
{
    const auto Height = static_cast<std::int64_t>(Rows.size());
    const auto Width = static_cast<std::int64_t>(Rows[0].size());
    std::vector<int> Means(MapSize * MapSize, 0);
    for (int J = 0; J < MapSize; ++J)
        for (int I = 0; I < MapSize; ++I) {
            std::int64_t Sum = 0;
            std::int64_t Count = 0;
            for (std::int64_t Y = View.Y + View.Zoom * J; Y < View.Y + View.Zoom * (J + 1); ++Y)
                for (std::int64_t X = View.X + View.Zoom * I; X < View.X + View.Zoom * (I + 1); ++X)
                    if (X < Width && Y < Height) {
                        Sum += Rows[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)];
                        ++Count;
                    }
            if (Count > 0)
                Means[static_cast<std::size_t>(J * MapSize + I)]
                    = static_cast<int>((2 * Sum + Count) / (2 * Count));
        }
    const auto [Low, High] = std::minmax_element(Means.begin(), Means.end());
    const int Lowest = *Low;
    const int Difference = *High - *Low;
    for (int& Mean : Means)
        Mean = Difference == 0 ? 0
                               : static_cast<int>(RoundHalfEven((Mean - Lowest) * 255, Difference));
    return Means;
}

// The first place the height map differs from the model, or "" when it does not.
std::string MismatchWith(const std::vector<int>& Model)
{
    for (int Row = 0; Row < MapSize; ++Row)
        for (int Column = 0; Column < MapSize; ++Column) {
            const int Got = HeightRows[static_cast<std::size_t>(Row)][Column];
            const int Want = Model[static_cast<std::size_t>(Row * MapSize + Column)];
            if (Got != Want) {
                std::ostringstream Out;
                Out << "row " << Row << " column " << Column << ": " << Got << ", the model "
                    << Want;
                return Out.str();
            }
        }
    return "";
}

std::string Text(const TView& View)
{
    return "1:" + std::to_string(View.Zoom) + " at " + std::to_string(View.X) + ", "
        + std::to_string(View.Y);
}

QSlider& Slider()
{
    return *Vemora->TrackBar1->Internals().Slider;
}
TFormWidget& Window()
{
    return Vemora->Internals().Widget;
}

void Mouse(QEvent::Type Type, QPoint At, Qt::MouseButton Button, Qt::MouseButtons Held)
{
    QMouseEvent Event(
        Type, QPointF(At), Window().mapToGlobal(QPointF(At)), Button, Held, Qt::NoModifier);
    QApplication::sendEvent(&Window(), &Event);
}

void Drag(QPoint From, QPoint To)
{
    Mouse(QEvent::MouseButtonPress, From, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, (From + To) / 2, Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, To, Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, To, Qt::LeftButton, Qt::NoButton);
}

void Wheel(QPoint At, int Delta)
{
    QWheelEvent Event(QPointF(At), Window().mapToGlobal(QPointF(At)), QPoint(), QPoint(0, Delta),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Window(), &Event);
}

void Drop(const std::string& Path)
{
    QMimeData Data;
    Data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(Path)) });
    // A drop goes where the drag that brought it was taken.
    QDragEnterEvent Enter(QPoint(100, 100), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Window(), &Enter);
    ASSERT_TRUE(Enter.isAccepted());
    QDropEvent Event(QPointF(100, 100), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Window(), &Event);
}

// Answers the next file chooser: picks Name, or cancels when it is empty.
void AnswerChooser(const std::string& Name, bool* Asked = nullptr)
{
    QTimer::singleShot(0, [Name, Asked] {
        auto* Chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!Chooser)
            return;
        if (Asked)
            *Asked = true;
        if (Name.empty()) {
            Chooser->reject();
            return;
        }
        // Typed, as a user would: selectFile leaves the name field alone while it has the focus.
        auto* Field = Chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!Field)
            return;
        Field->setText(QString::fromStdString(Name));
        static_cast<QDialog*>(Chooser)->accept(); // QFileDialog's, which takes the name
    });
}

// Our lines of standard error, without the notes Qt's offscreen platform adds to it.
std::string Ours(const std::string& Errors)
{
    std::istringstream Lines(Errors);
    std::string Kept;
    for (std::string Line; std::getline(Lines, Line);)
        if (Line.rfind(Application->Title() + ": ", 0) == 0)
            Kept += Line + "\n";
    return Kept;
}

class ViewInput : public testing::Test {
protected:
    void SetUp() override
    {
        Rows = BigRows();
        WriteFile(ImageFileName, MakeBmp(BigWidth, BigHeight, GreyRamp(), Rows));
        ScriptedReadings.clear();
        Application->CreateForm(Vemora);
        Vemora->Show();
        // Error boxes are read and closed as they come.
        QObject::connect(&Dismiss, &QTimer::timeout, [this] {
            if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Boxes.push_back(Box->text().toStdString());
                Box->button(QMessageBox::Ok)->click();
            }
        });
        Dismiss.start(10);
    }

    void Idle()
    {
        bool Done = true;
        Vemora->ApplicationIdle(Vemora, Done);
    }

    // The first frame prepares, the next shows.
    void Start()
    {
        Idle();
        Idle();
        ASSERT_EQ(RenderState, 1);
    }

    TScratchDir Scratch;
    std::vector<TBytes> Rows;
    QTimer Dismiss;
    std::vector<std::string> Boxes;
};

// Every input only changes the view the next frame reads; each row starts where the one
// before ended, on the 2000 x 1500 picture (fit 1:4).
TEST_F(ViewInput, KeysDragAndWheelMoveTheViewAndTheNextFrameShowsIt)
{
    FirstViewWish = { 600, 400, 1, false };
    Start();
    ASSERT_EQ(Text(ShownView), Text({ 1, 600, 400 }));
    ASSERT_EQ(MismatchWith(ModelView(Rows, ShownView)), "");

    struct TCase {
        const char* Name;
        std::function<void()> Input;
        TView Expected;
    };
    const auto Key = [](Qt::Key Code, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
        return [=] { QTest::keyClick(&Slider(), Code, Modifiers); };
    };
    const auto DragOf = [](QPoint From, QPoint To) { return [=] { Drag(From, To); }; };
    const auto WheelOf = [](QPoint At, int Delta, int Times = 1) {
        return [=] {
            for (int Time = 0; Time < Times; ++Time)
                Wheel(At, Delta);
        };
    };
    const std::vector<TCase> Cases = {
        // Out and in keep the centre (X + 250 N, Y + 250 N).
        { "-", Key(Qt::Key_Minus), { 2, 350, 150 } },
        { "+", Key(Qt::Key_Plus, Qt::ShiftModifier), { 1, 600, 400 } },
        { "- again", Key(Qt::Key_Minus), { 2, 350, 150 } },
        { "=", Key(Qt::Key_Equal), { 1, 600, 400 } },
        { "Shift+Right", Key(Qt::Key_Right, Qt::ShiftModifier), { 1, 650, 400 } },
        { "Shift+Down", Key(Qt::Key_Down, Qt::ShiftModifier), { 1, 650, 450 } },
        { "Shift+Left", Key(Qt::Key_Left, Qt::ShiftModifier), { 1, 600, 450 } },
        { "Shift+Up", Key(Qt::Key_Up, Qt::ShiftModifier), { 1, 600, 400 } },
        { "F", Key(Qt::Key_F), { 4, 0, 0 } },
        { "- at the fit", Key(Qt::Key_Minus), { 4, 0, 0 } },
        { "Shift+Right at the fit", Key(Qt::Key_Right, Qt::ShiftModifier), { 4, 0, 0 } },
        // Back to 1:1 around the centre (1000, 1000).
        { "1", Key(Qt::Key_1), { 1, 750, 750 } },
        { "+ at 1:1", Key(Qt::Key_Plus), { 1, 750, 750 } },
        // The picture follows the pointer.
        { "a drag", DragOf({ 100, 100 }, { 150, 130 }), { 1, 700, 720 } },
        { "a drag past the bottom edge", DragOf({ 10, 480 }, { 490, 0 }), { 1, 220, 1000 } },
        { "a drag begun beside the picture", DragOf({ 600, 100 }, { 300, 100 }), { 1, 220, 1000 } },
        // The wheel keeps the picture point under the pointer, then the view is clamped.
        { "wheel towards the user", WheelOf({ 100, 200 }, -120), { 2, 120, 500 } },
        { "wheel away", WheelOf({ 100, 200 }, 120), { 1, 220, 700 } },
        { "two half notches", WheelOf({ 0, 0 }, -60, 2), { 2, 220, 500 } },
        { "wheel beside the picture", WheelOf({ 700, 100 }, 120), { 2, 220, 500 } },
        { "a drag at 1:2", DragOf({ 200, 200 }, { 190, 210 }), { 2, 240, 480 } },
    };
    for (const TCase& Case : Cases) {
        Case.Input();
        EXPECT_EQ(Text(WantedView), Text(Case.Expected)) << Case.Name;
        Idle();
        EXPECT_EQ(Text(ShownView), Text(Case.Expected)) << Case.Name;
        EXPECT_EQ(MismatchWith(ModelView(Rows, ShownView)), "") << Case.Name;
    }
    // The slider kept the focus and took none of those keys; its own still move it.
    EXPECT_EQ(QApplication::focusWidget(), &Slider());
    EXPECT_EQ(SliderLevel, 0);
    QTest::keyClick(&Slider(), Qt::Key_Right);
    EXPECT_EQ(SliderLevel, 1);
    EXPECT_EQ(Text(WantedView), Text({ 2, 240, 480 }));
}

// The options place the first view, clamped; a size that is not a multiple of the zoom shows its
// last blocks cut and the rest black.
TEST_F(ViewInput, TheOptionsPlaceTheFirstView)
{
    struct TCase {
        const char* Name;
        TViewWish Wish;
        TView Expected;
        const char* Line;
    };
    const std::vector<TCase> Cases = {
        { "--fit", { 0, 0, 1, true }, { 4, 0, 0 }, "2000 x 1500, 1:4 at 0, 0" },
        { "--zoom 3 --at 100,50", { 100, 50, 3, false }, { 3, 100, 0 },
            "2000 x 1500, 1:3 at 100, 0" },
        { "--at past the bottom-right", { 9999, 9999, 1, false }, { 1, 1500, 1000 },
            "2000 x 1500, 1:1 at 1500, 1000" },
        { "--zoom past the fit", { 0, 0, 99, false }, { 4, 0, 0 }, "2000 x 1500, 1:4 at 0, 0" },
    };
    for (const TCase& Case : Cases) {
        FirstViewWish = Case.Wish;
        RenderState = 0;
        Start();
        EXPECT_EQ(Text(ShownView), Text(Case.Expected)) << Case.Name;
        EXPECT_EQ(MismatchWith(ModelView(Rows, ShownView)), "") << Case.Name;
        EXPECT_EQ(Vemora->Label1->Caption(), Case.Line) << Case.Name;
        EXPECT_TRUE(Vemora->Label1->Visible()) << Case.Name;
    }

    // 1001 x 700 at its fit, 1:3: the last column of blocks holds two pixels, rows of blocks
    // from 234 on lie wholly outside.
    Rows = BigRows(BigHeightAt, 1001, 700);
    WriteFile(ImageFileName, MakeBmp(1001, 700, GreyRamp(), Rows));
    FirstViewWish = { 0, 0, 1, true };
    RenderState = 0;
    Start();
    EXPECT_EQ(Text(ShownView), Text({ 3, 0, 0 }));
    EXPECT_EQ(MismatchWith(ModelView(Rows, ShownView)), "");
}

// The line under the slider and the picture's description say where the view is, once the
// view is used; the start without options is the window as it always was.
TEST_F(ViewInput, TheLineAndThePicturesDescriptionSayWhereTheViewIs)
{
    QAccessibleInterface* Frame = QAccessible::queryAccessibleInterface(&Window());
    ASSERT_NE(Frame, nullptr);
    QAccessibleInterface* Picture = Frame->child(0);
    ASSERT_NE(Picture, nullptr);
    Start();
    EXPECT_FALSE(Vemora->Label1->Visible());
    EXPECT_EQ(Picture->text(QAccessible::Description).toStdString(),
        (Scratch.Path() / "vemora.bmp").string());
    QTest::keyClick(&Slider(), Qt::Key_Right, Qt::ShiftModifier);
    Idle();
    EXPECT_TRUE(Vemora->Label1->Visible());
    EXPECT_EQ(Vemora->Label1->Caption(), "2000 x 1500, 1:1 at 50, 0");

    FirstViewWish = { 1000, 500, 2, false };
    RenderState = 0;
    Start();
    EXPECT_EQ(Vemora->Label1->Caption(), "2000 x 1500, 1:2 at 1000, 500");
    EXPECT_TRUE(Vemora->Label1->Visible());
    EXPECT_EQ(Picture->text(QAccessible::Description), "2000 x 1500, 1:2 at 1000, 500");
    // Below the slider, clear of it and of the picture.
    const QRect Line = Vemora->Label1->Internals().Label->geometry();
    EXPECT_GE(Line.top(), Slider().geometry().bottom());
    EXPECT_GE(Line.left(), MapSize);

    QTest::keyClick(&Slider(), Qt::Key_Minus);
    Idle();
    EXPECT_EQ(Vemora->Label1->Caption(), "2000 x 1500, 1:4 at 0, 0");
    EXPECT_EQ(Picture->text(QAccessible::Description), "2000 x 1500, 1:4 at 0, 0");

    // A picture the view holds at 1:1 has nothing to say; the description is its path again.
    WriteFile("small.bmp", MakeBmp(300, 200, GreyRamp(), BigRows(BigHeightAt, 300, 200)));
    Drop((Scratch.Path() / "small.bmp").string());
    Idle();
    EXPECT_FALSE(Vemora->Label1->Visible());
    EXPECT_EQ(Picture->text(QAccessible::Description).toStdString(),
        (Scratch.Path() / "small.bmp").string());
}

// Another picture, by Ctrl+O or dropped on the window, starts at its top-left at 1:1; one that
// cannot be read is reported and the one shown stays, and so does a view that cannot be read.
TEST_F(ViewInput, AnotherPictureOpensAndOneThatFailsLeavesTheShownOne)
{
    FirstViewWish = { 0, 0, 1, true };
    Start();
    const std::vector<TBytes> Other
        = BigRows([](int Row, int Column) { return (Row ^ Column) & 0xFF; }, 900, 800);
    WriteFile("other.bmp", MakeBmp(900, 800, GreyRamp(), Other));
    WriteFile("bad.bmp", TBytes { 'B', 'M', 1, 2, 3 });

    struct TCase {
        const char* Name;
        std::function<void()> Input;
        const std::vector<TBytes>* Shown;
        TView Expected;
        std::string Errors; // What standard error says, in full.
    };
    const std::string Program = Application->Title();
    const std::string Bad = (Scratch.Path() / "bad.bmp").string();
    const std::vector<TCase> Cases = {
        { "Ctrl+O",
            [] {
                AnswerChooser("other.bmp");
                QTest::keyClick(&Slider(), Qt::Key_O, Qt::ControlModifier);
            },
            &Other, { 1, 0, 0 }, "" },
        { "Ctrl+O cancelled",
            [] {
                QTest::keyClick(&Slider(), Qt::Key_Minus);
                AnswerChooser("");
                QTest::keyClick(&Slider(), Qt::Key_O, Qt::ControlModifier);
            },
            &Other, { 2, 0, 0 }, "" },
        { "dropped", [this] { Drop((Scratch.Path() / "vemora.bmp").string()); }, &Rows, { 1, 0, 0 },
            "" },
        { "a bad file dropped", [&] { Drop(Bad); }, &Rows, { 1, 0, 0 },
            Program + ": Stream read error.\n" },
        { "a bad file chosen",
            [] {
                AnswerChooser("bad.bmp");
                QTest::keyClick(&Slider(), Qt::Key_O, Qt::ControlModifier);
            },
            &Rows, { 1, 0, 0 }, Program + ": Stream read error.\n" },
        { "a missing file", [] { OpenPicture("missing.bmp"); }, &Rows, { 1, 0, 0 },
            Program + ": Cannot open file missing.bmp.\n" + Program + ": "
                + (Scratch.Path() / "missing.bmp").string() + ": No such file or directory\n" },
    };
    for (const TCase& Case : Cases) {
        Boxes.clear();
        testing::internal::CaptureStderr();
        Case.Input();
        Idle();
        const std::string Errors = Ours(testing::internal::GetCapturedStderr());
        // The message, then the file and the reason.
        EXPECT_EQ(Errors.rfind(Case.Errors, 0), 0u) << Case.Name << ":\n" << Errors;
        EXPECT_EQ(std::count(Errors.begin(), Errors.end(), '\n'), Case.Errors.empty() ? 0 : 2)
            << Case.Name << ":\n"
            << Errors;
        ASSERT_EQ(Boxes.size(), Case.Errors.empty() ? 0u : 1u) << Case.Name;
        if (!Boxes.empty()) {
            const std::string First = Case.Errors.substr(0, Case.Errors.find('\n'));
            EXPECT_EQ(Boxes[0], First.substr(Program.size() + 2)) << Case.Name;
        }
        EXPECT_EQ(RenderState, 1) << Case.Name;
        EXPECT_FALSE(Application->Terminated()) << Case.Name;
        EXPECT_EQ(Text(ShownView), Text(Case.Expected)) << Case.Name;
        EXPECT_EQ(MismatchWith(ModelView(*Case.Shown, ShownView)), "") << Case.Name;
    }

    // A view that cannot be read, the file having gone bad since: reported, the view stays.
    WriteFile(ImageFileName, TBytes { 'B', 'M', 1 });
    testing::internal::CaptureStderr();
    Boxes.clear();
    QTest::keyClick(&Slider(), Qt::Key_Right, Qt::ShiftModifier);
    Idle();
    EXPECT_EQ(
        Ours(testing::internal::GetCapturedStderr()).rfind(Program + ": Stream read error.\n", 0),
        0u);
    EXPECT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Text(ShownView), Text({ 1, 0, 0 }));
    EXPECT_EQ(Text(WantedView), Text({ 1, 0, 0 }));
    EXPECT_EQ(MismatchWith(ModelView(Rows, ShownView)), "");
    EXPECT_FALSE(Application->Terminated());
}

// Only the first picture of a run fails for being flat; a later flat view shows flat.
TEST_F(ViewInput, ALaterFlatViewShowsFlatWithoutAFailure)
{
    Rows = BigRows([](int Row, int Column) { return Column < 1000 ? (Row + Column) & 0xFF : 77; });
    WriteFile(ImageFileName, MakeBmp(BigWidth, BigHeight, GreyRamp(), Rows));
    Start();
    testing::internal::CaptureStderr();
    for (int Step = 0; Step < 20; ++Step)
        QTest::keyClick(&Slider(), Qt::Key_Right, Qt::ShiftModifier);
    Idle();
    EXPECT_EQ(Ours(testing::internal::GetCapturedStderr()), "");
    EXPECT_EQ(Text(ShownView), Text({ 1, 1000, 0 }));
    EXPECT_EQ(MismatchWith(std::vector<int>(MapSize * MapSize, 0)), "");
    EXPECT_EQ(RenderState, 1);
}

#define SKIP_UNLESS_FIRST_RUN()                                                                    \
    if (Application->Terminated() || Application->MainForm() != Vemora)                            \
    GTEST_SKIP() << "the run loop runs once per process: run this test on its own"

// Started from the menu with no file: the chooser asks, and cancelling it ends with 0.
TEST_F(ViewInput, CancellingTheChooserAtTheStartEndsWithStatusZero)
{
    SKIP_UNLESS_FIRST_RUN();
    ChooseAtStart = true;
    bool Asked = false;
    QTimer Answer;
    QObject::connect(&Answer, &QTimer::timeout, [&] { AnswerChooser("", &Asked); });
    Answer.start(20);
    EXPECT_EQ(Application->Run(), 0);
    EXPECT_TRUE(Asked);
    EXPECT_EQ(RenderState, 0);
}

// ... and choosing a picture shows it as the first.
TEST_F(ViewInput, TheChooserAtTheStartOpensThePictureChosen)
{
    ChooseAtStart = true;
    WriteFile("other.bmp", MakeBmp(BigWidth, BigHeight, GreyRamp(), Rows));
    std::filesystem::remove(ImageFileName);
    bool Asked = false;
    QTimer Answer;
    QObject::connect(&Answer, &QTimer::timeout, [&] { AnswerChooser("other.bmp", &Asked); });
    Answer.start(20);
    Start();
    Answer.stop();
    EXPECT_TRUE(Asked);
    EXPECT_EQ(std::filesystem::path(ImageFileName).filename(), "other.bmp");
    EXPECT_EQ(MismatchWith(ModelView(Rows, ShownView)), "");
}

} // namespace
