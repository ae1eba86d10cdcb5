// The error box fits the screen whatever the message: a file name can be as long as a path.
#include "Forms_p.h"

#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(ErrorBox, FitsTheScreenWhateverTheName)
{
    // A path of 4237 bytes, in folders, as a file manager could hand over; and one with no
    // place to break a line but at its slashes, as the end-to-end run gives it.
    QString Long = QStringLiteral("Cannot open file ");
    while (Long.size() < 4237)
        Long += QStringLiteral("/a-folder-of-pictures");
    Long += QStringLiteral("/last.bmp.");
    QString Wide = QStringLiteral("Cannot open file ") + QStringLiteral("MW/").repeated(1409)
        + QStringLiteral("last.bmp.");
    const struct {
        QString Text;
        bool Whole; // Shown as it is.
    } Cases[] = {
        { QStringLiteral("Cannot open file vemora.bmp."), true },
        // A few lines are no reason to cut it.
        { QStringLiteral("Cannot open file ")
                + QStringLiteral("pictures of the summer/").repeated(12) + "beach.bmp.",
            true },
        { Long, false },
        { Wide, false },
        // Not one place to break a line.
        { QString(5000, QLatin1Char('x')), false },
    };
    for (const auto& Case : Cases) {
        TErrorBox Box(QStringLiteral("vemora"), Case.Text);
        QRect Shown;
        QString Text;
        QRect Room;
        QRect Needed;
        QTimer::singleShot(0, &Box, [&] {
            Shown = Box.frameGeometry();
            Text = Box.text();
            // The text as the label lays it out, wrapped to the label's width: a line that
            // cannot be broken is as wide as it is, and what lies past the label is cut off.
            if (const auto* Label = Box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                Room = Label->contentsRect();
                Needed = Label->fontMetrics().boundingRect(
                    QRect(0, 0, Room.width(), 1 << 20), Qt::TextWordWrap, Label->text());
                Room.moveTopLeft(Label->mapTo(&Box, Room.topLeft()));
            }
            Box.done(0);
        });
        Box.exec();
        const QRect Screen = Box.screen()->availableGeometry();
        // All of the text shows: the label holds it and lies inside the box.
        EXPECT_FALSE(Room.isEmpty()) << "the box has no label of the name Qt gives it";
        EXPECT_LE(Needed.width(), Room.width()) << Case.Text.left(40).toStdString() << "...";
        EXPECT_LE(Needed.height(), Room.height()) << Case.Text.left(40).toStdString() << "...";
        EXPECT_TRUE(QRect(QPoint(0, 0), Box.size()).contains(Room));
        EXPECT_TRUE(Screen.contains(Shown))
            << Case.Text.toStdString() << ": the box is " << Shown.width() << " x "
            << Shown.height() << " on a screen of " << Screen.width() << " x " << Screen.height();
        if (Case.Whole) {
            EXPECT_EQ(Text.toStdString(), Case.Text.toStdString());
        } else {
            // Both ends stay, so the box still says what failed and which file it was.
            EXPECT_LT(Text.size(), Case.Text.size());
            EXPECT_TRUE(Text.contains(QStringLiteral("...")));
            EXPECT_EQ(Text.left(20), Case.Text.left(20));
            EXPECT_EQ(Text.right(10), Case.Text.right(10));
        }
    }
}

} // namespace
