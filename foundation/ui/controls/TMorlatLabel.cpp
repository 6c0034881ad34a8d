#include "foundation/ui/controls/TMorlatLabel.h"

#include "foundation/ui/CanvasText.h"

TMorlatLabel::TMorlatLabel(QWidget* parent) : QLabel(parent)
{
    // Captions may come from files or the server: never rich text.
    setTextFormat(Qt::PlainText);
}

TMorlatLabel::~TMorlatLabel() = default;

void TMorlatLabel::SetCaption(const QString& caption)
{
    caption_ = caption;
    setText(CanvasText::StripPrefix(caption));
}

void TMorlatLabel::SetCaptionWithBaseCaption(const QString& text)
{
    SetCaption(BaseCaption + text);
}
