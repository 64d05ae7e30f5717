#pragma once
#include <vector>

namespace DuiLib {

// Stable merge sort where an element is placed after another only when
// compare(a, b) > 0. Comparators that answer only 0 or 1, or that are not
// consistent, still leave the sequence a permutation of the input.
template <class T, class Compare>
void StableSortByCompare(std::vector<T>& items, Compare compare)
{
    const size_t n = items.size();
    if (n < 2)
        return;
    std::vector<T> buf(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                buf[k++] = compare(items[i], items[j]) > 0 ? items[j++] : items[i++];
            while (i < mid)
                buf[k++] = items[i++];
            while (j < hi)
                buf[k++] = items[j++];
        }
        items.swap(buf);
    }
}

} // namespace DuiLib
