"""The event sequence: pages with "resume", and the blocking poll."""

import time

from . import views
from .routing import ApiError, json_reply, parse_id


class EventEndpoints:
    def __init__(self, store):
        self.store = store

    def register(self, router):
        router.add("GET", r"/api/sync/event/(?P<n>-?\d+)", self.blocking)
        router.add("GET", r"/api/sync/event/(?P<n>-?\d+)/non-blocking", self.non_blocking)

    def _page(self, user, first):
        size = max(1, int(self.store.settings.get("event_page_size", 100)))
        events, following = self.store.events_for(user, first, size)
        value = {"events": [views.event_object(e) for e in events]}
        if following is not None:
            value["resume"] = following
        return events, value

    def non_blocking(self, request):
        first = parse_id(request.params["n"])
        with self.store.lock:
            _, value = self._page(request.user, first)
        return json_reply(value)

    # Holds until an event >= n exists for the user, or the hold time passes (202).
    def blocking(self, request):
        first = parse_id(request.params["n"])
        if first < 0:
            raise ApiError(400, "INVALID_EVENT_NUMBER")
        hold = float(self.store.settings.get("event_hold_seconds", 30.0))
        deadline = time.monotonic() + min(hold, 190.0)
        with self.store.lock:
            while True:
                events, value = self._page(request.user, first)
                if events:
                    return json_reply(value)
                left = deadline - time.monotonic()
                if left <= 0:
                    return json_reply({"events": []}, 202)
                self.store.events_changed.wait(left)
