/* web_counts.cpp - what the web interface tells of the library: the task
 * the server is busy with and the items each folder holds by kind. */
#include "kelvara.h"
#include "boundary.h"
#include "kinds.h"
#include "hostsvc.h"
#include "lists.h"
#include "settings.h"
#include "webclient.h"

#include <json-c/json.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counting asks a few small questions per folder; the page waits for it. */
#define MT_COUNT_BUDGET_MS 5000

int Get_Mediatomb_Task(int budget_ms, char *text, int size)
{
    return boundary_call([&]() -> int {
        if (!text || size < 1) return -EINVAL;
        text[0] = '\0';
        return mt_with_kept_session(budget_ms, [&](mt_session *s) { return mt_ask_task(s, text, size); });
    });
}

/* The containers of a containers reply: (id, how many containers each holds). */
static std::vector<std::pair<int, int>> containers_in(const char *reply_text)
{
    std::vector<std::pair<int, int>> out;
    json_object *reply = json_tokener_parse(reply_text);
    json_object *containers = NULL, *list = NULL;
    if (reply && json_object_object_get_ex(reply, "containers", &containers) &&
        json_object_object_get_ex(containers, "container", &list) && json_object_is_type(list, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(list); i++) {
            json_object *c = json_object_array_get_idx(list, i), *id = NULL, *children = NULL;
            if (!json_object_object_get_ex(c, "id", &id)) continue;
            json_object_object_get_ex(c, "child_count", &children);
            out.emplace_back(json_object_get_int(id), children ? json_object_get_int(children) : 0);
        }
    }
    json_object_put(reply);
    return out;
}

/* The containers under parent: 0 with the list in s->buffer. */
static int ask_containers(mt_session *s, int parent)
{
    char url[MT_URL_SIZE];
    int rc = mt_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=%d&select_it=0", s->sid, parent);
    return rc == 0 ? mt_get(s, url) : rc;
}

/* Fills node's counts from the folder's container (id); a kind the server
 * has no container for holds no items. */
static int count_folder(mt_session *s, int id, _item_count_ *node)
{
    int32_t *slots[] = {&node->audio, &node->video, &node->photo};
    int rc = ask_containers(s, id);
    if (rc != 0) return rc;
    std::string kinds = s->buffer, language = mt_tv_language();
    for (size_t k = 0; k < 3; k++) {
        int kind_id = 0, all_id = 0, persistent = 0;
        /* (the list of all its items is split into smaller lists, by
           letter or by month) */
        const char *kind = Tv_Word(language.c_str(), k_aKinds[k].title);
        const char *all = Tv_Word(language.c_str(), k_aKinds[k].all_title);
        /* (a folder that serves one kind has that kind's branches right in
           its own container) */
        if (mt_find_child_container(kinds.c_str(), kind, strlen(kind), &kind_id, &persistent) == 0) {
            rc = ask_containers(s, kind_id);
            if (rc != 0) return rc;
            if (mt_find_child_container(s->buffer, all, strlen(all), &all_id, &persistent) != 0) continue;
        } else if (mt_find_child_container(kinds.c_str(), all, strlen(all), &all_id, &persistent) != 0) {
            continue;
        }
        /* (the web interface's child_count counts containers only: each
           list's items are asked for) */
        rc = ask_containers(s, all_id);
        if (rc != 0) return rc;
        /* (a long list is split in lists of its own, which are counted) */
        std::vector<std::pair<int, int>> lists = containers_in(s->buffer);
        for (size_t i = 0; i < lists.size(); i++) {
            if (lists[i].second <= 0) continue;
            rc = ask_containers(s, lists[i].first);
            if (rc != 0) return rc;
            for (const auto &part : containers_in(s->buffer)) lists.push_back({part.first, 0});
        }
        long total = 0;
        for (const auto &list : lists) {
            char url[MT_URL_SIZE];
            rc = mt_url(url, s, "req_type=items&return_type=&sid=%s&parent_id=%d&start=0&count=1", s->sid, list.first);
            if (rc == 0) rc = mt_get(s, url);
            if (rc != 0) return rc;
            long n = mt_items_total(s->buffer);
            if (n < 0) return ERR_JSON_PARSE;
            total += n;
        }
        *slots[k] = (int32_t)(total > INT32_MAX ? INT32_MAX : total);
    }
    node->found = 1;
    return 0;
}

static int count_session(mt_session *s, const char *names, _item_count_ **list)
{
    char password[UI_PASSWORD_SIZE];
    int rc = settings_read_ui_password(password, sizeof password);
    if (rc >= 0) rc = mt_log_in(s, password);
    char url[MT_URL_SIZE];
    if (rc == 0) rc = mt_url(url, s, "req_type=containers&return_type=&sid=%s&parent_id=0&select_it=0", s->sid);
    if (rc == 0) rc = mt_get(s, url);
    if (rc < 0) return rc;
    std::string top = s->buffer;

    int count = 0;
    _item_count_ **tail = list;
    for (const std::string &name : lists_split(names, "/")) {
        _item_count_ *node = (_item_count_ *)calloc(1, sizeof *node + name.size() + 1);
        if (!node) return -ENOMEM;
        node->name = (char *)(node + 1);
        memcpy(node->name, name.c_str(), name.size());
        *tail = node;
        tail = &node->next;
        count++;
        int id = 0, persistent = 0;
        std::string title = mt_container_title(name);
        if (mt_find_child_container(top.c_str(), title.c_str(), title.size(), &id, &persistent) == 0)
            rc = count_folder(s, id, node);
        if (rc != 0) break;
    }
    if (rc < 0) return rc;
    mt_log_out(s);
    return count;
}

int Count_Mediatomb_Items(const char *names, _item_count_ **list)
{
    return boundary_call([&]() -> int {
        if (list) *list = NULL;
        if (!names || !list) return -EINVAL;
        mt_session s;
        int rc = mt_begin(&s, MT_COUNT_BUDGET_MS, false);
        if (rc == 0) rc = count_session(&s, names, list);
        mt_end(&s);
        if (rc < 0) {
            Release_Item_Count_List(*list);
            *list = NULL;
        }
        return rc;
    });
}

void Release_Item_Count_List(_item_count_ *list)
{
    lists_free_nodes(list);
}
