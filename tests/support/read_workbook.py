"""Prints a workbook as JSON, read back with openpyxl the way a spreadsheet user's tools see it.

For each sheet: its name, its rows of cells ({"type": openpyxl data type, "value": value}, trailing
empty rows dropped), the width of each used column (null when none is stored), the frozen pane's
top-left cell and the auto-filter range.
"""
import json
import sys

from openpyxl import load_workbook
from openpyxl.utils import get_column_letter


def sheet_json(ws):
    rows = [[{"type": c.data_type, "value": c.value} for c in row] for row in ws.iter_rows()]
    while rows and all(cell["value"] is None for cell in rows[-1]):
        rows.pop()
    stored = {}
    for dim in ws.column_dimensions.values():
        if dim.min is None:
            continue
        for index in range(dim.min, (dim.max or dim.min) + 1):
            stored[index] = dim.width if dim.customWidth else None
    columns = max((len(r) for r in rows), default=0)
    return {
        "name": ws.title,
        "rows": rows,
        "widths": [stored.get(i) for i in range(1, columns + 1)],
        "freeze_panes": ws.freeze_panes,
        "auto_filter": ws.auto_filter.ref,
    }


def main():
    wb = load_workbook(sys.argv[1])
    print(json.dumps([sheet_json(ws) for ws in wb.worksheets]))


if __name__ == "__main__":
    main()
