#pragma once

#include <QLabel>
#include <QString>

// A label with a base caption and text identifiers for its owner's
// translation table. Its caption follows the canvas convention: "&&" shows
// one ampersand, a single "&" marks an accelerator and is not shown.
class TMorlatLabel : public QLabel {
    Q_OBJECT
public:
    explicit TMorlatLabel(QWidget* parent = nullptr);
    ~TMorlatLabel() override;

    int LanguageID = 0;
    QString LanguageTable;
    int LanguageHintID = 0;
    QString BaseCaption;
    int BaseCaptionLanguageID = 0;

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    // Caption = BaseCaption followed directly by text.
    void SetCaptionWithBaseCaption(const QString& text);

private:
    QString caption_;
};
