#!/usr/bin/env python3
"""Writes resources/core/SLISTCSV: the wholesaler's list of inactive suppliers.

Deterministic: 445 lines, CR LF, 7-bit ASCII, five comma-separated fields
(name, code, "Inactive", "No Active Products", "EPOS to close"). Codes are five
digits except one six-digit code and the wholesaler's own line "Ovrel".
Usage: gen_slistcsv.py [output path]
"""
import random
import sys

LINES = 445

FIRST = """Ashcombe Barrowfield Bellhaven Birchmere Blackthorn Bramwell Brindle Caddington
Calderbrook Carnmore Castleford Chalkhill Clayburn Coldharbour Copperdale Corrigan Cresswell
Dunmere Eastholme Elmstead Fairburn Fennimore Foxley Garrowby Glenmarsh Goldthorpe Greystoke
Halloran Harcourt Hartwell Hazelmere Heatherley Holloway Ingleby Kestrel Kilbride Kingsmere
Langdale Larkspur Linwood Lochmore Maplestone Marrick Meadowcroft Millbeck Moorcroft Netherby
Northgate Oakridge Orchardleigh Pemberly Pennfold Quarrydale Radcliffe Ravensworth Redbrook
Rosehill Rowanby Saltmarsh Sandford Silverdale Southwold Stanbridge Stonegate Summerfield
Tallis Thornbury Trevellick Upperton Valemount Wakefold Westbury Whitmoor Willowbank Wrenfield
Yarwood""".split()

TRADE = """Foods|Fine Foods|Provisions|Wholesale|Distributors|Trading|Supplies|Bakery|Dairies|Farms
|Confectionery|Beverages|Drinks|Brewery|Produce|Meats|Fisheries|Snacks|Household|Hardware
|Stationers|Tobacco|Pet Supplies|Cash and Carry|Imports|Health Foods|Cleaning Supplies
|Frozen Foods|Preserves|Tea and Coffee|Mineral Waters|Greetings Cards|Toys|Garden Supplies
|Paper Products|Catering|Packaging|Cosmetics|Newsagents Supply|Pharmacy Supply""".replace("\n", "").split("|")

SUFFIX = ["Ltd", "Ltd", "Ltd", "Limited", "& Sons", "& Co", "Bros", "Group", "UK", "", "", ""]

STATUS = "Inactive,No Active Products,EPOS to close"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/core/SLISTCSV"
    rng = random.Random(445)
    names = set()
    while len(names) < LINES - 1:
        name = " ".join(w for w in (rng.choice(FIRST), rng.choice(TRADE), rng.choice(SUFFIX)) if w)
        if len(name) <= 30:
            names.add(name)
    names.add("Ovrel Wholesale Ltd")  # the wholesaler's own account line
    names = sorted(names)
    codes = [str(c) for c in rng.sample(range(10000, 100000), LINES)]
    codes[137] = "100482"  # the one six-digit code the wholesaler lists
    codes[names.index("Ovrel Wholesale Ltd")] = "Ovrel"
    assert len(set(codes)) == LINES
    data = "".join(f"{n},{c},{STATUS}\r\n" for n, c in zip(names, codes))
    data.encode("ascii")
    with open(out, "wb") as f:
        f.write(data.encode("ascii"))


if __name__ == "__main__":
    main()
