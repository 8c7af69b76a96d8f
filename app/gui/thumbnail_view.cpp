/*
 * Lists a folder's picture files in a model, makes their thumbnails on a small thread pool, and
 * shows them in an icon-mode list view through a custom delegate. The delegate's paint calls
 * RequestThumbnail for rows that have no thumbnail yet, so only rows that are painted get queued.
 * Each job runs MakeThumbnail off the GUI thread and posts its result back to Deliver through a
 * queued call. A shared generation counter, which SetFolder and the destructor increase, lets jobs
 * and deliveries belonging to an earlier folder drop out. The view adds its own handling of
 * right-click selection and reports the selected count only when that count changes.
 */
#include "app/gui/thumbnail_view.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThread>
#include <algorithm>

#include "app/gui/picture_loader.h"

namespace tessaly {

// ---------------------------------------------------------------------------------------
// Model

TThumbnailModel::TThumbnailModel(QObject* Parent)
    : QAbstractListModel(Parent), fGeneration(std::make_shared<std::atomic<quint64>>(0)) {
    // The pool uses between 1 and 4 threads, even when idealThreadCount reports less than 1.
    fPool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    // Idle threads end after 5 seconds.
    fPool.setExpiryTimeout(5000);
}

TThumbnailModel::~TThumbnailModel() {
    // The generation is increased first so that jobs already running skip their post; clear drops
    // the jobs that have not started, and waitForDone blocks until the running ones, which capture
    // this, have returned.
    ++*fGeneration;
    fPool.clear();
    fPool.waitForDone();
}

// Works through both names in step. For "img2" against "img10", "img" matches case-folded, then
// the digit runs "2" and "10" differ in length, giving -1. Against "img7", the name "img007" skips
// its leading zeros, compares "7" with "7", and goes on past both runs.
int NaturalCompare(const QString& A, const QString& B) {
    qsizetype i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        if (A[i].isDigit() && B[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < A.size() && A[ei].isDigit()) ++ei;
            while (ej < B.size() && B[ej].isDigit()) ++ej;
            // Leading zeros aside, the longer run is the larger number.
            qsizetype si = i, sj = j;
            while (si + 1 < ei && A[si] == QLatin1Char('0')) ++si;
            while (sj + 1 < ej && B[sj] == QLatin1Char('0')) ++sj;
            // A run of zeros keeps its last digit, so "000" counts as the one-digit number "0".
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            // For runs of equal length, a character comparison gives the numeric order; the sign
            // of c is what counts, not its size.
            const int c = QStringView(A).mid(si, ei - si).compare(QStringView(B).mid(sj, ej - sj));
            if (c != 0) return c;
            i = ei;
            j = ej;
            continue;
        }
        // Other characters are compared case-folded by UTF-16 code unit, so "A" and "a" tie.
        const QChar a = A[i].toCaseFolded(), b = B[j].toCaseFolded();
        if (a != b) return a < b ? -1 : 1;
        ++i;
        ++j;
    }
    // A name that is a prefix of the other sorts first, for example "img" before "img1".
    if (i < A.size()) return 1;
    if (j < B.size()) return -1;
    return 0;
}

namespace {

// By name in natural order; names that read the same keep their byte order, so the order is
// the same at every start.
template <typename TEntries>
void SortNatural(TEntries& Entries) {
    // When NaturalCompare finds a tie, as for "IMG1" and "img1" or "img01" and "img1", the plain
    // string order decides, which gives a strict weak order for std::sort.
    std::sort(Entries.begin(), Entries.end(), [](const auto& A, const auto& B) {
        const int c = NaturalCompare(A.Name, B.Name);
        return c != 0 ? c < 0 : A.Name < B.Name;
    });
}

}  // namespace

void TThumbnailModel::SetFolder(const QString& Folder) {
    // Increasing the generation before anything else makes jobs of the old folder that are running
    // now discard their result.
    ++*fGeneration;
    fPool.clear();  // drops the jobs that have not started; running ones see the new generation
    // The whole list is replaced between beginResetModel and endResetModel, so attached views drop
    // their rows and their selection.
    beginResetModel();
    fFolder = Folder;
    fEntries.clear();
    fReadyCount = 0;
    fQueuedCount = 0;
    // The queue priorities start again at 0 for each folder.
    fPriority = 0;
    // Files only, no sub-folders, by name in natural order ("img2" before "img10").
    const QFileInfoList files =
        QDir(Folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The size of the file list is an upper bound; files that are not pictures are skipped below.
    fEntries.reserve(size_t(files.size()));
    for (const QFileInfo& fi : files) {
        // IsPictureFileName decides by the file name alone.
        if (!IsPictureFileName(fi.fileName())) continue;
        fEntries.push_back(TEntry{fi.absoluteFilePath(), fi.fileName(), {}, tsNone});
    }
    // The list is sorted only here; rows appended later by AddFiles are not sorted in.
    SortNatural(fEntries);
    endResetModel();
}

// Each path maps to its row: a path already listed, or one repeated within Paths, reuses its row.
// With 3 rows listed and the unlisted paths [a, b, a], the result is [3, 4, 3] and two rows are
// inserted.
QList<int> TThumbnailModel::AddFiles(const QStringList& Paths) {
    QList<int> rows;
    std::vector<TEntry> added;
    for (const QString& p : Paths) {
        const QFileInfo fi(p);
        const QString path = fi.absoluteFilePath();
        int row = -1;
        for (size_t i = 0; i < fEntries.size() && row < 0; ++i)
            if (fEntries[i].Path == path) row = int(i);
        for (size_t i = 0; i < added.size() && row < 0; ++i)
            if (added[i].Path == path) row = int(fEntries.size() + i);
        if (row < 0) {
            row = int(fEntries.size() + added.size());
            added.push_back(TEntry{path, fi.fileName(), {}, tsNone});
        }
        rows << row;
    }
    if (!added.empty()) {
        // A single insert notification covers all the new rows, appended after the existing ones.
        beginInsertRows({}, int(fEntries.size()), int(fEntries.size() + added.size()) - 1);
        for (TEntry& e : added) fEntries.push_back(std::move(e));
        endInsertRows();
    }
    return rows;
}

QString TThumbnailModel::PathAt(int Row) const {
    return Row >= 0 && size_t(Row) < fEntries.size() ? fEntries[size_t(Row)].Path : QString();
}

TThumbnailModel::TThumbState TThumbnailModel::StateAt(int Row) const {
    return Row >= 0 && size_t(Row) < fEntries.size() ? fEntries[size_t(Row)].State : tsNone;
}

const QImage& TThumbnailModel::ThumbnailAt(int Row) const {
    // A static empty image lets rows out of range return a reference too.
    static const QImage kNone;
    return Row >= 0 && size_t(Row) < fEntries.size() ? fEntries[size_t(Row)].Thumb : kNone;
}

void TThumbnailModel::RequestThumbnail(int Row) {
    if (Row < 0 || size_t(Row) >= fEntries.size()) return;
    TEntry& e = fEntries[size_t(Row)];
    // Only rows in tsNone are queued, so a failed row is not tried again until the folder is set
    // anew.
    if (e.State != tsNone) return;
    e.State = tsQueued;
    ++fQueuedCount;
    // The job compares this snapshot with the shared counter; the shared pointer it holds keeps
    // the counter alive while it runs.
    const quint64 generation = *fGeneration;
    auto current = fGeneration;
    const QString path = e.Path;
    // The ratio is read when the row is requested, so a change takes effect only for rows
    // requested afterwards.
    const qreal ratio = fPixelRatio;
    fPool.start(
        [this, current, generation, Row, path, ratio] {
            // Checked before the costly load, and again after it, so that a job whose folder
            // changed while it worked posts nothing.
            if (*current != generation) return;  // the folder changed before this job ran
            // The box is sized in device pixels: at ratio 1.5, 130 becomes 195, and setting the
            // ratio on the image makes it 130 logical pixels again.
            QImage thumb = MakeThumbnail(path, qRound(kThumbSize * ratio));
            thumb.setDevicePixelRatio(ratio);
            if (*current != generation) return;
            // The queued call runs Deliver on the model's thread; the lambda holds its own copy of
            // the image.
            QMetaObject::invokeMethod(
                this, [this, generation, Row, thumb] { Deliver(generation, Row, thumb); },
                Qt::QueuedConnection);
        },
        ++fPriority);
}

void TThumbnailModel::Deliver(quint64 Generation, int Row, const QImage& Thumb) {
    // The generation is checked again on the GUI thread because SetFolder may have run between the
    // post and this call.
    if (Generation != *fGeneration || Row < 0 || size_t(Row) >= fEntries.size()) return;
    TEntry& e = fEntries[size_t(Row)];
    // The counter goes down only for rows that are still queued, so it cannot fall below the
    // number of rows waiting.
    if (e.State == tsQueued) --fQueuedCount;
    e.Thumb = Thumb;
    // A null image marks the row as failed, and the delegate then draws a cross.
    e.State = Thumb.isNull() ? tsFailed : tsReady;
    if (e.State == tsReady) ++fReadyCount;
    const QModelIndex i = index(Row);
    // The view repaints the row; the delegate reads the image through ThumbnailAt rather than
    // through data.
    emit dataChanged(i, i, {Qt::DecorationRole});
    emit ThumbnailReady(Row);
}

int TThumbnailModel::rowCount(const QModelIndex& Parent) const {
    // The model is a flat list: rows have no children.
    return Parent.isValid() ? 0 : int(fEntries.size());
}

QVariant TThumbnailModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || size_t(Index.row()) >= fEntries.size()) return {};
    const TEntry& e = fEntries[size_t(Index.row())];
    switch (Role) {
        case Qt::DisplayRole:
            return e.Name;
        case Qt::ToolTipRole:
            return e.Path;
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------------------
// Delegate: the thumbnail centred in its 130 x 130 box, the name below it.

namespace {

class TThumbnailDelegate : public QStyledItemDelegate {
  public:
    explicit TThumbnailDelegate(TThumbnailModel* Model, QObject* Parent)
        : QStyledItemDelegate(Parent), fModel(Model) {}

    // Each item is a box of kThumbSize, a 4-pixel gap, and one line of text.
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex&) const override {
        const int textHeight = Option.fontMetrics.height();
        return QSize(TThumbnailModel::kThumbSize, TThumbnailModel::kThumbSize + 4 + textHeight);
    }

    void paint(QPainter* P, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override {
        const int row = Index.row();
        // Painting is what asks for a thumbnail: the visible ones are made first.
        if (fModel->StateAt(row) == TThumbnailModel::tsNone) fModel->RequestThumbnail(row);

        const QRect r = Option.rect;
        const int s = TThumbnailModel::kThumbSize;
        // The thumbnail box is centred horizontally and aligned to the top of the item.
        const QRect box(r.left() + (r.width() - s) / 2, r.top(), s, s);
        const bool selected = Option.state & QStyle::State_Selected;
        const QPalette& pal = Option.palette;
        P->save();
        P->setRenderHint(QPainter::Antialiasing);
        if (selected) {
            QColor hl = pal.color(QPalette::Highlight);
            QPainterPath path;
            path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            // Clearly visible: a filled box and a 2-pixel frame in the accent colour.
            QPainterPath inner;
            // The rectangle is inset by 1 pixel so that the 2-pixel pen stays inside the item.
            inner.addRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 4, 4);
            QColor fill = hl;
            // An alpha of 95 out of 255 keeps the thumbnail visible through the fill.
            fill.setAlpha(95);
            P->fillPath(inner, fill);
            P->setPen(QPen(hl, 2));
            P->drawPath(inner);
        } else if (Option.state & QStyle::State_MouseOver) {
            QPainterPath path;
            path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            // A faint fill, with an alpha of 14, marks the item under the mouse.
            P->fillPath(path, QColor(0, 0, 0, 14));
        }
        const QImage& thumb = fModel->ThumbnailAt(row);
        if (!thumb.isNull()) {
            // Logical size: a thumbnail made for a high-density screen has more pixels.
            const QSize size = thumb.deviceIndependentSize().toSize();
            // A thumbnail of 130 x 98 logical pixels, for example, is placed 16 pixels below the
            // top of the box.
            const QPoint at(box.left() + (s - size.width()) / 2,
                            box.top() + (s - size.height()) / 2);
            P->setPen(QColor(0, 0, 0, 40));
            // The frame lies one pixel outside the image on the top and left.
            P->drawRect(QRect(at, size).adjusted(-1, -1, 0, 0));
            P->drawImage(QRect(at, size), thumb);
        } else {
            // Placeholder while the thumbnail is made, a cross when the picture cannot be read.
            const QRect ph = box.adjusted(24, 24, -24, -24);
            // The placeholder is the box inset by 24 on each side, an 82 x 82 square drawn with a
            // dashed pen.
            P->setPen(QPen(QColor(190, 196, 204), 1, Qt::DashLine));
            P->drawRoundedRect(ph, 6, 6);
            // The cross is added only for failed rows; queued rows and rows not yet requested show
            // only the dashed box.
            if (fModel->StateAt(row) == TThumbnailModel::tsFailed) {
                P->setPen(QPen(QColor(200, 80, 80), 2));
                P->drawLine(ph.center() + QPoint(-10, -10), ph.center() + QPoint(10, 10));
                P->drawLine(ph.center() + QPoint(-10, 10), ph.center() + QPoint(10, -10));
            }
        }
        // The name line starts 3 pixels below the last row of the box and is inset 2 pixels on
        // each side.
        const QRect text(r.left() + 2, box.bottom() + 3, r.width() - 4,
                         Option.fontMetrics.height());
        P->setPen(pal.color(QPalette::Text));
        P->setFont(Option.font);
        P->drawText(
            text, Qt::AlignHCenter | Qt::AlignVCenter,
            Option.fontMetrics.elidedText(Index.data().toString(), Qt::ElideMiddle, text.width()));
        P->restore();
    }

  private:
    TThumbnailModel* fModel;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// View

TThumbnailView::TThumbnailView(QWidget* Parent) : QListView(Parent) {
    // The view is the model's parent, so the model lives as long as the view.
    fModel = new TThumbnailModel(this);
    setModel(fModel);
    setItemDelegate(new TThumbnailDelegate(fModel, this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    // Uniform sizes let the view use one size hint for all items instead of asking each row.
    setUniformItemSizes(true);
    setSpacing(4);  // 4 on each side: 8 pixels between neighbouring thumbnails
    // Batched layout lays items out 400 at a time, so a large folder appears before all of it is
    // laid out.
    setLayoutMode(QListView::Batched);
    setBatchSize(400);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    // Reported when the number of selected pictures changes, also when a new folder empties
    // the selection.
    auto report = [this] {
        const int count = SelectedCount();
        // Repeated selection changes that keep the same count emit nothing.
        if (count == fReportedCount) return;
        fReportedCount = count;
        emit SelectionChanging(count);
    };
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, report);
    connect(fModel, &QAbstractItemModel::modelReset, this, report);
}

void TThumbnailView::SetFolder(const QString& Folder) {
    // The ratio is set before the folder so that every thumbnail of the new folder is made at it.
    fModel->SetPixelRatio(devicePixelRatioF());
    fModel->SetFolder(Folder);
}

QStringList TThumbnailView::SelectedFiles() const {
    QModelIndexList sel = selectionModel()->selectedIndexes();
    // Sorting by row gives the view's order whatever order the items were selected in.
    std::sort(sel.begin(), sel.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList out;
    for (const QModelIndex& i : sel) {
        const QString p = fModel->PathAt(i.row());
        if (!p.isEmpty()) out << p;
    }
    return out;
}

int TThumbnailView::SelectedCount() const {
    return int(selectionModel()->selectedIndexes().size());
}

void TThumbnailView::SelectAll() { selectAll(); }

void TThumbnailView::DeselectAll() { clearSelection(); }

// With Add false the selection is replaced; with Add true the row joins it.
void TThumbnailView::SelectRow(int Row, bool Add) {
    selectionModel()->select(fModel->index(Row), Add ? QItemSelectionModel::Select
                                                     : QItemSelectionModel::ClearAndSelect);
}

void TThumbnailView::AddAndSelect(const QStringList& Paths) {
    const QList<int> rows = fModel->AddFiles(Paths);
    QItemSelection selection;
    // A row given twice is selected once; selecting it again changes nothing.
    for (int row : rows) selection.select(fModel->index(row), fModel->index(row));
    selectionModel()->select(selection, QItemSelectionModel::Select);
    // The view scrolls to the row of the last path given.
    if (!rows.isEmpty()) scrollTo(fModel->index(rows.last()));
}

void TThumbnailView::mousePressEvent(QMouseEvent* Event) {
    // A right click selects the picture under the cursor as well (keeping the selection
    // when it is already part of it, so a context action applies to all of them).
    if (Event->button() == Qt::RightButton) {
        const QModelIndex i = indexAt(Event->position().toPoint());
        if (i.isValid() && !selectionModel()->isSelected(i)) {
            // With Ctrl or Shift held, the row is added to the selection instead of replacing it.
            const bool add = Event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
            SelectRow(i.row(), add);
            // NoUpdate moves the current index without touching the selection.
            selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
        }
        // Right presses never reach QListView's handler, so its press logic does not change the
        // selection set above.
        Event->accept();
        return;
    }
    QListView::mousePressEvent(Event);
}

void TThumbnailView::mouseReleaseEvent(QMouseEvent* Event) {
    // The press of a right click did all there is to do.
    if (Event->button() == Qt::RightButton) {
        // The matching release is kept from QListView too, so that it does not act on the press it
        // never saw.
        Event->accept();
        return;
    }
    QListView::mouseReleaseEvent(Event);
}

}  // namespace tessaly
