// The error box fits the screen whatever the message: a file name can be as long as a path.
#include "Forms_p.h"

#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(ErrorBox, FitsTheScreenWhateverTheName)
{
    // A path of 4237 bytes, in folders, as a file manager could hand over.
    QString Long = QStringLiteral("Cannot open file ");
    while (Long.size() < 4237)
        Long += QStringLiteral("/a-folder-of-pictures");
    Long += QStringLiteral("/last.bmp.");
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
        // Not one place to break a line.
        { QString(5000, QLatin1Char('x')), false },
    };
    for (const auto& Case : Cases) {
        TErrorBox Box(QStringLiteral("vemora"), Case.Text);
        QRect Shown;
        QString Text;
        QTimer::singleShot(0, &Box, [&] {
            Shown = Box.frameGeometry();
            Text = Box.text();
            Box.done(0);
        });
        Box.exec();
        const QRect Screen = Box.screen()->availableGeometry();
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
