/*
 * Opens the viewer without naming a file and checks the two-page document it brings along, its
 * thumbnails and a search started with Return.
 */
#include "shell/TfmShowOrdnerScreenshotPDF.h"

#include "imaging/view/PdfDocumentView.h"
#include "imaging/view/PdfThumbnailList.h"

#include <QLineEdit>
#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

TEST(ExampleViewerTest, ShowsTheBuiltInExampleWithThumbnailsAndFindsAWordOnALaterPage)
{
    TfmShowOrdnerScreenshotPDF viewer;
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Beispiel Ordnerstruktur"));
    ASSERT_EQ(viewer.imgMain()->PageCount(), 2);
    EXPECT_EQ(viewer.imgPages()->count(), 2);

    viewer.edSearch()->setText(QStringLiteral("dicomdir"));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(viewer.edSearch(), &press);
    // Pages count from 0, so 1 is the second page; the selected thumbnail has to follow the match.
    EXPECT_EQ(viewer.imgMain()->MatchPage(), 1);
    EXPECT_EQ(viewer.imgPages()->currentRow(), viewer.imgMain()->CurrentPage());
}
