// The real message box: German captions on its buttons whatever translations
// are installed, and the chosen button as the answer.
#include "foundation/ui/UiServices.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

TEST(UiServicesTest, QuestionsShowGermanButtonsAndReturnTheChoice)
{
    UiServices services;
    QStringList captions;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            captions << button->text();
        box->button(QMessageBox::No)->click();
    });
    const QMessageBox::StandardButton answer
        = services.Ask(nullptr, QStringLiteral("Frage?"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                       QMessageBox::Yes, QMessageBox::Question);
    EXPECT_EQ(answer, QMessageBox::No);
    captions.sort();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Ja"), QStringLiteral("Nein")}));
}
