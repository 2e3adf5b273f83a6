// The doubly linked lists behind the registries: new nodes go to the front,
// and a node is unlinked by fixing its neighbours (or the head).
#pragma once

namespace bitslab::dlist {

template <class Node>
void push_front(Node **head, Node *n) {
  n->prev = nullptr;
  n->next = *head;
  if (*head != nullptr) (*head)->prev = n;
  *head = n;
}

template <class Node>
void unlink(Node **head, Node *n) {
  if (n->prev != nullptr)
    n->prev->next = n->next;
  else
    *head = n->next;
  if (n->next != nullptr) n->next->prev = n->prev;
}

}  // namespace bitslab::dlist
