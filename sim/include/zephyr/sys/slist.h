// Singly linked list nodes, as the RTOS gives them: a node is one pointer,
// embedded in the record it links (a GPIO callback, for one).
#pragma once

struct _snode {
    struct _snode *next;
};
typedef struct _snode sys_snode_t;

struct _slist {
    sys_snode_t *head;
};
typedef struct _slist sys_slist_t;
