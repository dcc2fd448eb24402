/* lists.h - list helpers shared by the library's files (library-internal). */
#ifndef KELVARA_LISTS_H
#define KELVARA_LISTS_H

#include <stdlib.h>

#include <string>
#include <vector>

/* The parts of a list joined by sep (not empty: "//" joins paths, "/"
 * names), in order, empty ones left out; none for NULL. */
std::vector<std::string> lists_split(const char *list, const char *sep);

/* Frees a list of records that are each one heap block, linked by next. */
template <typename Node> void lists_free_nodes(Node *list)
{
    while (list) {
        Node *next = list->next;
        free(list);
        list = next;
    }
}

#endif
