#pragma once

#include "cards/BlockCard.h"
#include "cards/CardAttachmentServices.h"
#include "cards/DocumentAdapter.h"

#include <QMetaObject>
#include <QStringList>

class AttachmentDownloader;
class QTextDocument;

// Makes the card of each block kind, and keeps image and file cards current as their
// attachments arrive.
namespace CardFactory {

// The card of `card`'s kind: ImageAttachment, FileAttachment, TearLineAttachment,
// TableAttachment, CodeAttachment, ToggleAttachment, TaskAttachment, WishAttachment or
// ScheduleAttachment.
BlockCardPtr make(const MdCard &card, const std::optional<QString> &source = std::nullopt,
                  const CardAttachmentServices &services = {});

// `make` with these services, in the form the document adapter takes.
DocumentAdapter::CardMaker maker(CardAttachmentServices services = {});

// Brings the cards of `document` whose attachment is one of `ids` up to date: image cards
// load their picture, file cards read their detail again. Each changed card's character
// is laid out again (its size may change). Returns how many cards changed.
int applyDownloaded(QTextDocument &document, const QStringList &ids);

// Calls applyDownloaded for `document` on every announcement of `downloader`, for as long
// as both live.
QMetaObject::Connection followDownloads(QTextDocument &document, AttachmentDownloader &downloader);

} // namespace CardFactory
