# Objects and method calls: a cooperative task scheduler with a queue of
# packets passed between a producer, workers and a consumer.
class Packet:
    def __init__(self, kind, datum):
        self.kind = kind
        self.datum = datum
        self.link = None


class Task:
    def __init__(self, scheduler, priority):
        self.scheduler = scheduler
        self.priority = priority
        self.inbox = []
        self.runs = 0

    def send(self, packet):
        self.inbox.append(packet)

    def step(self):
        self.runs += 1
        if self.inbox:
            return self.handle(self.inbox.pop(0))
        return self.idle()

    def idle(self):
        return False


class Producer(Task):
    def __init__(self, scheduler, priority, count, workers):
        Task.__init__(self, scheduler, priority)
        self.left = count
        self.workers = workers
        self.next_worker = 0

    def idle(self):
        if self.left == 0:
            return False
        self.left -= 1
        w = self.workers[self.next_worker]
        self.next_worker = (self.next_worker + 1) % len(self.workers)
        w.send(Packet("work", self.left))
        return True


class Worker(Task):
    def __init__(self, scheduler, priority, consumer):
        Task.__init__(self, scheduler, priority)
        self.consumer = consumer

    def handle(self, packet):
        v = packet.datum
        acc = 0
        for k in range(8):
            acc = (acc * 31 + v + k) & 0xFFFF
        self.consumer.send(Packet("done", acc))
        return True


class Consumer(Task):
    def __init__(self, scheduler, priority):
        Task.__init__(self, scheduler, priority)
        self.total = 0
        self.count = 0

    def handle(self, packet):
        self.total = (self.total + packet.datum) % 1000003
        self.count += 1
        return True


class Scheduler:
    def __init__(self):
        self.tasks = []

    def add(self, task):
        self.tasks.append(task)
        self.tasks.sort(key=lambda t: -t.priority)

    def run(self):
        busy = True
        while busy:
            busy = False
            for t in self.tasks:
                if t.step():
                    busy = True


def main(n):
    s = Scheduler()
    consumer = Consumer(s, 1)
    workers = [Worker(s, 5 + i, consumer) for i in range(4)]
    producer = Producer(s, 10, n, workers)
    s.add(producer)
    for w in workers:
        s.add(w)
    s.add(consumer)
    s.run()
    return consumer.count, consumer.total, sum(t.runs for t in s.tasks)


def expected(n):
    total = 0
    for left in range(n):
        acc = 0
        for k in range(8):
            acc = (acc * 31 + left + k) & 0xFFFF
        total = (total + acc) % 1000003
    return total


N = 200000
result = main(N)
assert result[0] == N, result
assert result[1] == expected(N), result
print(result[0], result[1])
