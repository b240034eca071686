#!/usr/bin/env bash
# Recognition of scans, as the indexer runs it: pages per minute and the
# characters recognised of the characters present, on A4 pages rendered at
# 300 dpi from known text (clean print in two fonts and sizes, the same page
# as a skewed, noisy scan, and a table of codes and figures). Each page is a
# PDF without a text layer, rendered (pdftoppm, to PGM) and recognised (tesseract)
# one after the other, at the lowest priority and on one thread.
#   bench/ocr.sh            writes its section of bench/RESULTS.md
# Needs ImageMagick with the Noto CJK fonts, poppler-utils, tesseract-ocr
# and tesseract-ocr-chi-sim (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/results.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picture_pdf=$here/../tests/archiva/contentindex/extract/fixtures/picture_pdf.py

results_begin

# The known texts, wrapped to the page's width (ImageMagick does not break
# Chinese lines itself; the text goes on the command line, since the
# policy forbids reading it from a file).
python3 - "$work" <<'PY'
import sys, textwrap
work = sys.argv[1]
body = (
    "混凝土结构工程施工质量验收应符合下列规定：模板及其支架应根据工程结构形式、荷载大小、地基土类别、"
    "施工设备和材料供应等条件进行设计。模板及其支架应具有足够的承载能力、刚度和稳定性，能可靠地承受浇筑"
    "混凝土的重量、侧压力以及施工荷载。钢筋进场时，应按国家现行相关标准的规定抽取试件作屈服强度、抗拉强度、"
    "伸长率、弯曲性能和重量偏差检验，检验结果必须符合有关标准的规定。施工缝的位置应在混凝土浇筑前按设计要求"
    "和施工技术方案确定。后浇带的留置位置应按设计要求和施工技术方案确定，后浇带混凝土浇筑应按施工技术方案"
    "进行。混凝土浇筑完毕后，应按施工技术方案及时采取有效的养护措施。对已浇筑完毕的混凝土，应在十二小时以内"
    "加以覆盖并保湿养护。屋面防水工程完工后，应进行淋水或蓄水检验，检查屋面有无渗漏、积水和排水系统是否畅通。"
    "地下室底板及侧墙的防水层应在基层验收合格后施工，卷材搭接宽度不小于一百毫米，阴阳角处加设附加层。"
)
table = "\n".join([
    "序号  检验项目        标准编号          设计值    实测值",
    "1     钢筋屈服强度    GB 50204-2015     400MPa    436MPa",
    "2     混凝土强度      GB/T 50107-2010   C30       C35",
    "3     保护层厚度      JGJ/T 152-2019    25mm      27mm",
    "4     砂浆试块        JGJ/T 70-2009     M10       M12.5",
    "5     焊接接头        JGJ 18-2012       合格      合格",
    "6     钢筋规格        HRB400E           Φ25       Φ25",
])
with open(f"{work}/body.txt", "w") as f:
    f.write("\n".join(textwrap.wrap(body, 40)))
with open(f"{work}/body_small.txt", "w") as f:
    f.write("\n".join(textwrap.wrap(body, 52)))
with open(f"{work}/table.txt", "w") as f:
    f.write(table)
PY

page() { # NAME TEXTFILE FONT POINTS [EXTRA CONVERT OPTIONS...]
    local name=$1 text=$2 font=$3 points=$4
    shift 4
    convert -density 300 -size 2480x3508 xc:white -font "$font" -pointsize "$points" \
        -fill black -interline-spacing 20 -annotate +150+250 "$(cat "$work/$text")" "$@" \
        -colorspace gray -depth 8 "$work/$name.png"
    python3 -B "$picture_pdf" "$work/$name.png" "$work/$name.pdf"
    cp "$work/$text" "$work/$name.known"
}
page clean_sans_12pt body.txt Noto-Sans-CJK-SC 12
page clean_serif_10.5pt body_small.txt Noto-Serif-CJK-SC 10.5
page scan_sans_12pt body.txt Noto-Sans-CJK-SC 12 -rotate 0.8 -attenuate 0.4 +noise Gaussian -blur 0x0.6
page table_sans_11pt table.txt Noto-Sans-Mono-CJK-SC 11

# The extractor's commands for a page without text (extract.cpp), each
# timed: wall clock (niced, so it waits for whatever else runs) and the
# processor time it used (what it takes on an idle core).
TIMEFORMAT='%R %U %S'
: >"$work/rows"
for pdf in "$work"/*.pdf; do
    name=$(basename "$pdf" .pdf)
    render=$({ time OMP_THREAD_LIMIT=1 nice -n 19 pdftoppm -f 1 -l 1 -r 300 -gray -singlefile "$pdf" \
        "$work/$name.render"; } 2>&1)
    recognise=$({ time OMP_THREAD_LIMIT=1 nice -n 19 tesseract "$work/$name.render.pgm" stdout \
        -l chi_sim+eng >"$work/$name.out" 2>/dev/null; } 2>&1)
    echo "$name $render $recognise" >>"$work/rows"
done

# Characters recognised of characters present: the longest common
# subsequence of the two texts without blanks, both folded as the index
# folds (full-width to normal width); and of the Chinese characters alone.
python3 - "$work" >"$work/report.txt" <<'PY'
import sys, unicodedata
work = sys.argv[1]

def fold(s):
    return [c for c in unicodedata.normalize("NFKC", s) if not c.isspace()]

def lcs(a, b):
    prev = [0] * (len(b) + 1)
    for x in a:
        cur = [0]
        for j, y in enumerate(b):
            cur.append(prev[j] + 1 if x == y else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]

han = lambda cs: [c for c in cs if "\u4e00" <= c <= "\u9fff"]
print(f"{'page (A4, 300 dpi)':<20} {'render s':>14} {'recognise s':>14} {'chars found/present':>20} {'Chinese found/present':>22}")
print(f"{'':<20} {'wall   cpu':>14} {'wall   cpu':>14}")
sums = [0] * 8
for line in open(f"{work}/rows"):
    name, *t = line.split()
    rw, ru, rs, ow, ou, os_ = map(float, t)
    known = fold(open(f"{work}/{name}.known").read())
    got = fold(open(f"{work}/{name}.out").read())
    found, kh = lcs(known, got), han(known)
    found_han = lcs(kh, han(got))
    row = [rw, ru + rs, ow, ou + os_, found, len(known), found_han, len(kh)]
    sums = [a + b for a, b in zip(sums, row)]
    print(f"{name:<20} {rw:6.1f} {ru + rs:6.1f}  {ow:6.1f} {ou + os_:6.1f}  {found:6}/{len(known):<5} {100 * found / len(known):5.1f} %"
          f" {found_han:6}/{len(kh):<5} {100 * found_han / max(len(kh), 1):5.1f} %")
rw, rc, ow, oc, f, k, fh, kh = sums
print(f"{'all':<20} {rw:6.1f} {rc:6.1f}  {ow:6.1f} {oc:6.1f}  {f:6}/{k:<5} {100 * f / k:5.1f} % {fh:6}/{kh:<5} {100 * fh / kh:5.1f} %")
pages = sum(1 for _ in open(f"{work}/rows"))
print()
print(f"pages per minute, render + recognise one page at a time: {60 * pages / (rw + ow):.1f} by the wall clock (niced,"
      f" load as above), {60 * pages / (rc + oc):.1f} by processor time (one idle core)")
PY
cat "$work/report.txt"
results_write ocr "Recognition of scans (OCR)" "$work/report.txt" \
    "tesseract $(tesseract --version 2>&1 | head -n 1 | cut -d' ' -f2), chi_sim+eng, nice 19, one thread; pdftoppm 300 dpi grey"
