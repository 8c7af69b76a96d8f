/*
 * Builds a dialog for one output format from the field table that SaveOptionFields returns: one
 * editor per field in table order, plus a colour-depth combo when DepthChoices offers any. The
 * constructor fills each editor from Current, falling back to the field's default. It wires fields
 * that depend on a choice so they enable or disable themselves, and it sets aside in fOthers the
 * settings that name no field of this format. fFields and fEditors stay parallel by index, and
 * Options relies on that to read each editor back as text under its field name.
 */
#include "app/gui/save_options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/batch/output_formats.h"
#include "app/gui/descriptor_texts.h"

namespace tessaly {

TSaveOptionsDialog::TSaveOptionsDialog(int FormatIndex, const std::vector<TOptionSetting>& Current,
                                       int SamplesPerPixel, int BitsPerSample, QWidget* Parent)
    : QDialog(Parent), fFormatIndex(FormatIndex) {
    setObjectName(QStringLiteral("SaveOptionsDialog"));
    setWindowTitle(tr("Speicheroptionen"));
    fFields = SaveOptionFields(FormatIndex);
    fDepths = DepthChoices(FormatIndex);

    auto* v = new QVBoxLayout(this);
    const TOutputFormat* format = FindOutputFormat(FormatIndex);
    const std::string_view caption = format ? format->Caption : std::string_view();
    auto* title = new QLabel(DescriptorText(caption));
    title->setObjectName(QStringLiteral("DialogTitle"));
    v->addWidget(title);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    v->addLayout(form);

    // The first entry in Current with this field name wins; a field absent from Current shows its
    // Default.
    auto currentValue = [&](const QString& Field, const QString& Default) {
        for (const TOptionSetting& o : Current)
            if (o.first == Field) return o.second;
        return Default;
    };
    for (const TOptionField& f : fFields) {
        const QString value = currentValue(f.Field, f.Default);
        QWidget* editor = nullptr;
        switch (f.Kind) {
            case TOptionField::okBool: {
                auto* c = new QCheckBox;
                // Only the texts "true" and "1" check the box; any other text, an empty default
                // included, leaves it unchecked.
                c->setChecked(value == QLatin1String("true") || value == QLatin1String("1"));
                editor = c;
                break;
            }
            case TOptionField::okInt: {
                auto* s = new QSpinBox;
                // The range is set before the value so that setValue clamps into it: with Minimum
                // 1, the text "abc" reads as 0 and is shown as 1.
                s->setRange(int(f.Minimum), int(f.Maximum));
                s->setValue(value.toInt());
                editor = s;
                break;
            }
            case TOptionField::okDouble: {
                auto* s = new QDoubleSpinBox;
                s->setRange(f.Minimum, f.Maximum);
                s->setDecimals(2);
                s->setSingleStep(0.05);
                s->setValue(value.toDouble());
                editor = s;
                break;
            }
            case TOptionField::okChoice: {
                // The caption is shown, the value's name is the item's data.
                auto* c = new QComboBox;
                for (qsizetype k = 0; k < f.Choices.size(); ++k)
                    c->addItem(f.ChoiceCaptions.value(k, f.Choices[k]), f.Choices[k]);
                // indexOf gives -1 for a value that is not among Choices, so such a value shows
                // the first item.
                c->setCurrentIndex(std::max<int>(0, int(f.Choices.indexOf(value))));
                editor = c;
                break;
            }
        }
        // The field name becomes the object name so that findChild below can locate the combo
        // named by another field's EnabledBy.
        editor->setObjectName(f.Field);
        if (!f.ToolTip.isEmpty()) editor->setToolTip(f.ToolTip);
        form->addRow(f.Caption + QLatin1Char(':'), editor);
        fEditors.push_back(editor);
    }
    // Options that apply only to some values of a choice (the JPEG quality of TIFF only to
    // JPEG compression) are enabled while the choice holds one of them.
    for (size_t i = 0; i < fFields.size(); ++i) {
        const TOptionField& f = fFields[i];
        if (f.EnabledBy.isEmpty()) continue;
        // Only a combo box editor is found here; when EnabledBy names a field of another kind or
        // no field at all, the dependent editor stays enabled.
        auto* choice = findChild<QComboBox*>(f.EnabledBy);
        if (!choice) continue;
        QWidget* editor = fEditors[i];
        // This is the label that addRow made from the caption; it is greyed out together with its
        // editor.
        QWidget* label = form->labelForField(editor);
        const QStringList values = f.EnabledFor;
        // The lambda captures copies because it outlives this loop pass and runs on every later
        // change of the controlling combo.
        auto update = [editor, label, values, choice] {
            const bool applies = values.contains(choice->currentData().toString());
            editor->setEnabled(applies);
            if (label) label->setEnabled(applies);
        };
        connect(choice, &QComboBox::currentIndexChanged, this, update);
        // Run once now so that the starting state matches the choice loaded from Current.
        update();
    }
    if (!fDepths.empty()) {
        fDepth = new QComboBox;
        fDepth->setObjectName(QStringLiteral("Depth"));
        // Item 0 means the source depth, and item k+1 stands for fDepths[k]; SamplesPerPixel and
        // BitsPerSample undo this offset.
        fDepth->addItem(tr("wie die Quelldatei"));
        for (const TDepthChoice& d : fDepths) {
            fDepth->addItem(d.Caption);
            // When no choice matches the given pair (for example 0 and 0), the combo stays on item
            // 0.
            if (d.SamplesPerPixel == SamplesPerPixel && d.BitsPerSample == BitsPerSample)
                fDepth->setCurrentIndex(fDepth->count() - 1);
        }
        form->addRow(tr("Farbtiefe:"), fDepth);
    }
    if (fFields.empty() && fDepths.empty())
        v->addWidget(new QLabel(tr("Dieses Format hat keine Optionen.")));

    // Options of other formats stay as they were.
    for (const TOptionSetting& o : Current) {
        bool mine = false;
        // A setting counts as this format's own when any field of the table has its name; all of
        // those are dropped here and rebuilt by Options.
        for (const TOptionField& f : fFields) mine = mine || f.Field == o.first;
        if (!mine) fOthers.push_back(o);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Abbrechen"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);
}

std::vector<TOptionSetting> TSaveOptionsDialog::Options() const {
    // The other formats' settings come first and this format's fields follow in table order, so
    // the order of Current is not kept.
    std::vector<TOptionSetting> out = fOthers;
    for (size_t i = 0; i < fFields.size(); ++i) {
        const TOptionField& f = fFields[i];
        QString value;
        // The editor's class follows from the field's Kind in the constructor, so exactly one
        // branch matches each fEditors[i].
        if (auto* c = qobject_cast<QCheckBox*>(fEditors[i]))
            value = c->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
        else if (auto* s = qobject_cast<QSpinBox*>(fEditors[i]))
            value = QString::number(s->value());
        else if (auto* d = qobject_cast<QDoubleSpinBox*>(fEditors[i]))
            value = QString::number(d->value(), 'f', 2);
        else if (auto* c = qobject_cast<QComboBox*>(fEditors[i]))
            value = c->currentData().toString();
        out.emplace_back(f.Field, value);
    }
    return out;
}

int TSaveOptionsDialog::SamplesPerPixel() const {
    // Returns 0 when the format offers no depths or when item 0 ("as the source") is selected.
    if (!fDepth || fDepth->currentIndex() <= 0) return 0;
    return fDepths[size_t(fDepth->currentIndex() - 1)].SamplesPerPixel;
}

int TSaveOptionsDialog::BitsPerSample() const {
    if (!fDepth || fDepth->currentIndex() <= 0) return 0;
    return fDepths[size_t(fDepth->currentIndex() - 1)].BitsPerSample;
}

}  // namespace tessaly
