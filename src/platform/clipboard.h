#pragma once

#include <QString>

// The system clipboard, for text.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text) = 0;
};

// The clipboard of the running GUI application.
class SystemClipboard final : public Clipboard {
public:
    void setText(const QString& text) override;
};
