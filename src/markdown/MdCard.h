#pragma once

#include "foundation/OwnCopy.h"
#include "markdown/BlockKind.h"
#include "model/CodeModel.h"
#include "model/ScheduleModel.h"
#include "model/TableModel.h"
#include "model/TaskModel.h"
#include "model/ToggleModel.h"
#include "model/WishModel.h"

#include <QString>
#include <QUrl>

#include <variant>

// The tear-line card: the whole marker line exactly as it stood in the note; it is
// written back verbatim.
struct TearLineCard
{
    QString marker;

    bool operator==(const TearLineCard &) const = default;
};

// An image line: "![title](address){width=NN%}{align=...}".
struct ImageCard
{
    QString title;
    QUrl url;
    // The address exactly as it was read. Written back instead of `url` while not empty,
    // so the user's text is never re-encoded; empty when the application made the card.
    QString sourceText;
    double widthRatio = 1.0; // share of the line width, 0.35 ... 1.0
    ImageAlignment alignment = ImageAlignment::left;

    bool operator==(const ImageCard &) const = default;
};

// A link line shown as a file card: "[title](address)".
struct FileCard
{
    QString title;
    QUrl url;
    // As for ImageCard: the address as read, empty when the application made the card.
    QString sourceText;

    bool operator==(const FileCard &) const = default;
};

// What a card paragraph stands for: one block model, plain values only (the drawn card,
// its editing flags and render cache belong to the editor layer).
using MdCard = std::variant<TearLineCard, ImageCard, FileCard, TableModel, CodeModel, ToggleModel,
                            TaskModel, WishModel, ScheduleModel>;

// The block kind a card paragraph carries.
BlockKind cardKind(const MdCard &card);

// An equal card whose strings, lists and addresses are all made afresh by the calling
// thread, sharing no memory with `card` (see OwnCopy: a card made from a note read on
// another thread keeps it for as long as the note is open); its strings are cut from
// `pieces`.
MdCard ownCopy(const MdCard &card, OwnCopy::Pieces &pieces);
