#include "markdown/MdCard.h"

#include "foundation/Overloaded.h"

BlockKind cardKind(const MdCard &card)
{
    return std::visit(Overloaded{
                          [](const TearLineCard &) { return BlockKind::tearLine; },
                          [](const ImageCard &) { return BlockKind::image; },
                          [](const FileCard &) { return BlockKind::file; },
                          [](const TableModel &) { return BlockKind::table; },
                          [](const CodeModel &) { return BlockKind::code; },
                          [](const ToggleModel &) { return BlockKind::toggle; },
                          [](const TaskModel &) { return BlockKind::task; },
                          [](const WishModel &) { return BlockKind::wish; },
                          [](const ScheduleModel &) { return BlockKind::schedule; },
                      },
                      card);
}
