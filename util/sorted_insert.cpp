#include "util/sorted_insert.h"

bool InsertSortedNoCase(CStringList& list, const CString& strText) {
    int n = list.GetCount();
    if (n == 0) {
        list.AddTail(strText);
        return true;
    }
    int c = strText.CompareNoCase(list.GetHead());
    if (c == 0) return false;
    if (c < 0) {
        list.AddHead(strText);
        return true;
    }
    c = strText.CompareNoCase(list.GetTail());
    if (c == 0) return false;
    if (c > 0) {
        list.AddTail(strText);
        return true;
    }
    // Here head < text < tail: bisect until the middle meets a bound, probing every middle.
    int lo = 0, hi = n - 1, mid = (lo + hi) / 2;
    for (;;) {
        c = strText.CompareNoCase(list.GetAt(mid));
        if (c == 0) return false;
        if (mid == lo || mid == hi) break;
        if (c > 0) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
    }
    list.InsertAt(c > 0 ? mid + 1 : mid, strText);
    return true;
}
