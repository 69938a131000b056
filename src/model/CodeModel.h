#pragma once

#include <QString>

// A fenced code block: the code (lines joined by "\n") and its language (may be empty).
struct CodeModel
{
    QString text;
    QString language;

    bool operator==(const CodeModel &) const = default;

    static constexpr QLatin1String kFence{"```"};

    // The fence with the language, the code, the closing fence, joined by "\n". The code
    // is written as it is: a code line that itself starts with a fence would end the
    // block early when read, so the Markdown writer guards such lines first.
    QString markdown() const;
};
