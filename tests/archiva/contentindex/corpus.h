#pragma once

// The generated corpus, the query table and the plain scan they are checked
// against: shared by the tests of both stores of the index.

#include "archiva/contentindex/extract/extract.h"
#include "archiva/contentindex/text.h"
#include "archiva/documents.h"
#include "archiva/programfolder.h"

#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTest>

namespace corpus {

using namespace archiva::contentindex;

// The generated corpus: catalogue and documents in the program folder.
inline void make(const archivatest::ProgramFolder& folder, int count)
{
    QProcess gen;
    gen.start(QStringLiteral(GEN_DATA),
              {QStringLiteral("documents"), QString::number(count), QStringLiteral("12"),
               folder.path(), QStringLiteral("1"), QStringLiteral("2")});
    QVERIFY(gen.waitForFinished(60000));
    QCOMPARE(gen.exitCode(), 0);
    QProcess make;
    make.start(QStringLiteral(MAKE_CATALOGUE),
               {folder.catalogue(), folder.path() + QStringLiteral("sheng.csv"),
                folder.path() + QStringLiteral("diqu.csv"),
                folder.path() + QStringLiteral("diantai.csv")});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
}

// Every entry's cleaned text, as a plain scan sees it.
inline QHash<qint64, QString> scanTexts(const archivatest::ProgramFolder& folder)
{
    QHash<qint64, QString> texts;
    const QStringList keys =
        fixture::column(folder.catalogue(), QStringLiteral("select 编号 from diantai"));
    const QStringList paths =
        fixture::column(folder.catalogue(), QStringLiteral("select dt_wangzhi from diantai"));
    for (int i = 0; i < keys.size(); ++i) {
        const Extraction e = extractDocument(archiva::documentPath(paths[i]));
        texts.insert(keys[i].toLongLong(), e.ok ? foldText(cleanText(e.text)) : QString());
    }
    return texts;
}

inline QSet<qint64> bruteForce(const QHash<qint64, QString>& texts, const QString& typed)
{
    QStringList words;
    for (const QString& w : searchWords(typed))
        words.append(foldText(w));
    QSet<qint64> keys;
    if (words.isEmpty())
        return keys;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        if (containsAll(*it, words))
            keys.insert(it.key());
    return keys;
}

// Words of every kind: 1 to 6 Chinese characters, common, rare and absent,
// across a line break, Latin in mixed case, digits, full width, marks and
// operator words, several words.
inline const char* const queries[] = {
    // 1, 2, 3, 4 and 6 Chinese characters: common, rare, absent
    "土", "拱", "氪", "混凝", "斗拱", "量子", "后浇带", "鲁班尺", "石墨烯", "榫卯结构", "混凝土浇",
    "超导材料", "补偿收缩混凝", "脚手架立杆基", "不存在的词语",
    // across a line break in the files
    "脚手架", "抹灰层与基层", "钢筋进场", "地下室外墙",
    // Latin in mixed case, digits, full width
    "concrete", "CoNcReTe", "oncre", "c", "HRB400", "rb40", "hrb", "b40", "0 混凝", "b3",
    "gb 50204", "GB50204", "c30", "Ｃ３０", "C30混凝土", "３０混", "tadelakt", "TADELAKT", "Q235B",
    "235mpa", "TN-S", "42天",
    // marks and operator words are text
    "%", "_", "\"", "*", "'", "AND", "NEAR", "-", "^", "30%", "%_", "\"与'", "AND NEAR", "下划线_",
    "引号\"", "星号*", "减号-、", "a*", "NEAR(", "\"\"", "'与",
    // several words
    "混凝土 鲁班尺", "后浇带 斗拱 C30", "土 %", "氪 土"};

} // namespace corpus
