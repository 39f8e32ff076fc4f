#include "http/server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast.hpp>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/log.h"
#include "http/beast_request.h"
#include "http/connection_slots.h"
#include "http/response_head.h"

namespace quillet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// How a reply goes out: the request's HTTP version, whether it asked with HEAD (the
// head alone, with the body's length), and whether the connection stays open after it.
struct Framing {
  unsigned version = 11;
  bool head_only = false;
  bool keep_alive = false;
};

// Plain replies made by the server itself, for requests the pipeline never sees.
Reply server_reply(http::status status, std::string text) {
  return text_reply(std::move(text), static_cast<int>(status));
}

// One more in a count for as long as it lives; moving it hands the one on.
class ScopedCount {
 public:
  explicit ScopedCount(std::atomic<std::size_t>& count) : count_(&count) { ++*count_; }
  ScopedCount(ScopedCount&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  ScopedCount& operator=(ScopedCount&&) = delete;
  ~ScopedCount() {
    if (count_) --*count_;
  }

 private:
  std::atomic<std::size_t>* count_;
};

// A request read whole, counted busy from its header until its reply is written, its body
// holding its share of the memory budget as long.
struct ReadRequest {
  http::request<http::string_body> message;
  ScopedCount busy;
  std::optional<MemoryReservation> memory;
};

// A chunked body, whose length nobody announced, takes its share in steps of this size.
constexpr std::size_t chunked_body_step = 1 << 20;

// A connection asked to make room while its request arrives has this long for the rest of
// it: a client sending a request finishes in milliseconds, one holding a header open does not.
constexpr auto last_request_grace = std::chrono::seconds(1);

// A client connection's stream and what its own event loop, the only one to touch it, knows.
struct Connection : beast::tcp_stream {
  using beast::tcp_stream::tcp_stream;
  // Reading the header of a request (maybe none has begun yet), its body, or on it
  // (handling it and writing its reply).
  enum class Phase { header, body, working } phase = Phase::header;
  bool last_request = false;  // asked to make room: no request after the one in progress
  std::optional<asio::steady_timer> cut;  // ends a last request that does not arrive in time
};

bool is_quiet_end(beast::error_code ec) {
  return ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
         ec == beast::error::timeout;
}

unsigned io_thread_count(const ServerOptions& options) {
  if (options.io_threads) return options.io_threads;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace

struct Server::Impl {
  using Context = asio::io_context;
  using KeepRunning = asio::executor_work_guard<Context::executor_type>;

  ServerOptions options;
  const Pipeline& pipeline;
  Lifespan lifespan;
  // One event loop per I/O thread, each connection staying on the loop that accepted it:
  // a connection needs no strand and the threads share no scheduler lock per request.
  std::vector<std::unique_ptr<Context>> contexts;
  std::vector<KeepRunning> keep_running;
  size_t next_context = 0;  // only the accept loop uses it
  asio::thread_pool pool;
  asio::thread_pool sender_pool;
  tcp::acceptor acceptor{*contexts.front()};
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> busy{0};  // requests read and not yet answered
  std::atomic<int> late_replies{0};  // handed out and not yet delivered
  // Late replies come from other threads, often many at once (every receiver waiting for
  // a new trade list). Each event loop has an inbox: the first reply into an empty inbox
  // wakes the loop, which then delivers every reply that came meanwhile, so a thousand
  // replies cost a few wake-ups of the loops instead of a thousand.
  struct Inbox {
    std::mutex mutex;
    std::vector<std::function<void()>> pending;
  };
  std::vector<std::unique_ptr<Inbox>> inboxes;
  ConnectionSlots slots;
  std::once_flag stop_once;
  bool started = false;

  Impl(ServerOptions o, const Pipeline& p, Lifespan l)
      : options(std::move(o)),
        pipeline(p),
        lifespan(std::move(l)),
        contexts(make_contexts(io_thread_count(options))),
        pool(options.pool_threads),
        sender_pool(options.sender_pool_threads),
        inboxes(make_inboxes(contexts.size())),
        slots(options.max_connections, options.max_connections_per_address,
              // for connections closed to make room that have not ended yet; the
              // descriptors kept in reserve beyond max_connections cover it
              std::clamp<std::size_t>(options.max_connections / 16, 1, 64)) {}

  static std::vector<std::unique_ptr<Inbox>> make_inboxes(std::size_t n) {
    std::vector<std::unique_ptr<Inbox>> made;
    for (std::size_t i = 0; i < n; ++i) made.push_back(std::make_unique<Inbox>());
    return made;
  }

  static std::vector<std::unique_ptr<Context>> make_contexts(unsigned n) {
    std::vector<std::unique_ptr<Context>> made;
    for (unsigned i = 0; i < n; ++i) made.push_back(std::make_unique<Context>(1));
    return made;
  }

  Context& take_next_context() {
    Context& c = *contexts[next_context];
    next_context = (next_context + 1) % contexts.size();
    return c;
  }

  // True when the whole reply went out. Head and body go in one gathered write, tried at
  // once: a reply the socket's buffer takes whole (nearly every one) costs one send and no
  // timer; what it does not take follows asynchronously. `head` is the connection's buffer.
  asio::awaitable<bool> write(beast::tcp_stream& stream, std::string& head, const Reply& reply,
                              Framing framing) {
    write_response_head(head, reply, framing.version, framing.keep_alive, reply.body.size());
    const std::array<asio::const_buffer, 2> whole{
        asio::buffer(head), framing.head_only ? asio::const_buffer{} : asio::buffer(reply.body)};
    beast::error_code ec;
    const std::size_t sent = stream.socket().write_some(whole, ec);
    if (ec && ec != asio::error::would_block) co_return false;
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(whole);
    rest.consume(sent);
    if (beast::buffer_bytes(rest) == 0) co_return true;
    stream.expires_after(options.body_timeout);
    auto [wec, n] = co_await asio::async_write(stream, rest, as_tuple);
    co_return !wec;
  }

  // A refusal the server writes itself; the connection closes after it.
  asio::awaitable<bool> write_refusal(beast::tcp_stream& stream, const Reply& reply) {
    std::string head;
    const bool written = co_await write(stream, head, reply, Framing{});
    co_return written;
  }

  // After a refusal the client may still be sending: stop our side, swallow what comes for
  // a moment so the reply is not lost to a reset, then close.
  asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    // Small: a flood of refused clients lingers at once, each with its own.
    std::array<char, 4 * 1024> sink;
    for (size_t total = 0; total < 64 * 1024 * 1024;) {
      auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), as_tuple);
      if (rec) break;
      total += n;
    }
    stream.socket().close(ec);
  }

  // Waits for a late reply without holding a thread: whoever produces it hands it over to
  // this connection's own event loop.
  asio::awaitable<Reply> wait_for(LateReply later) {
    ++late_replies;
    return asio::async_initiate<decltype(use_awaitable), void(Reply)>(
        [this, later = std::move(later)](auto handler) mutable {
          auto executor = asio::get_associated_executor(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          later([this, shared, executor](Reply reply) {
            hand_over(executor, [shared, reply = std::move(reply)]() mutable {
              (*shared)(std::move(reply));
            });
            --late_replies;
          });
        },
        use_awaitable);
  }

  template <typename Executor>
  void hand_over(const Executor& executor, std::function<void()> deliver) {
    const auto& loop = asio::query(executor, asio::execution::context);
    Inbox* inbox = nullptr;
    for (std::size_t i = 0; i < contexts.size(); ++i)
      if (static_cast<asio::execution_context*>(contexts[i].get()) == &loop)
        inbox = inboxes[i].get();
    if (!inbox) return asio::post(executor, std::move(deliver));
    bool wake = false;
    {
      std::lock_guard lock(inbox->mutex);
      wake = inbox->pending.empty();
      inbox->pending.push_back(std::move(deliver));
    }
    if (wake) asio::post(executor, [inbox] { deliver_all(*inbox); });
  }

  static void deliver_all(Inbox& inbox) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(inbox.mutex);
      batch.swap(inbox.pending);
    }
    for (auto& deliver : batch) deliver();
  }

  // Runs `work` on `workers` and resumes the caller on its own loop with the reply (or the
  // exception). The worker hands the result straight to the loop: co_spawn would post it
  // through the pool once more, waking a second worker on every blocking request.
  template <typename Work>
  static asio::awaitable<Reply> on_pool(asio::thread_pool& workers, Work work) {
    return asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr, Reply)>(
        [&workers, work = std::move(work)](auto handler) mutable {
          asio::post(workers, [handler = std::move(handler), work = std::move(work)]() mutable {
            std::exception_ptr failure;
            Reply reply;
            try {
              reply = work();
            } catch (...) {
              failure = std::current_exception();
            }
            const auto loop = asio::get_associated_executor(handler);
            asio::post(loop,
                       [handler = std::move(handler), failure, reply = std::move(reply)]() mutable {
                         std::move(handler)(failure, std::move(reply));
                       });
          });
        },
        use_awaitable);
  }

  // Plain statements around each co_await: GCC 12 miscompiles co_await inside a
  // conditional expression or a call's argument list.
  asio::awaitable<Reply> run_pipeline(Request& req) {
    const Match match = pipeline.match(req);
    Reply reply;
    if (match.blocking()) {
      asio::thread_pool& workers = match.pool() == WorkPool::senders ? sender_pool : pool;
      reply = co_await on_pool(workers, [&] { return pipeline.handle(req, match); });
    } else {
      reply = pipeline.handle(req, match);
    }
    while (reply.later) {
      Reply late = co_await wait_for(std::move(reply.later));
      reply = pipeline.finish(req, std::move(late));
    }
    co_return reply;
  }

  // The connection's requests one after another, while the client keeps it alive. A
  // failure outside the pipeline (memory running out while a request is read or its reply
  // made) ends this connection, never the hub.
  asio::awaitable<void> session(std::shared_ptr<Connection> stream, std::string peer,
                                ConnectionSlots::Held slot) {
    try {
      co_await serve_requests(stream, peer, *slot);
    } catch (const std::exception& e) {
      note_connection_failure(peer, e);
    }
    beast::error_code ec;
    stream->socket().shutdown(tcp::socket::shutdown_send, ec);
    stream->socket().close(ec);
  }

  // A handler that throws (memory running out inside a read of Beast's) ends its own
  // operation and with it its connection; the loop runs on for every other.
  static void run_loop(Context& context) {
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::exception& e) {
        note_connection_failure("a client", e);
      }
    }
  }

  static void note_connection_failure(const std::string& peer, const std::exception& e) noexcept {
    try {
      log_error("Closed the connection of " + peer + ": " + e.what());
    } catch (const std::exception&) {
      // Without memory for the line the closing has to speak for itself.
    }
  }

  asio::awaitable<void> serve_requests(const std::shared_ptr<Connection>& stream,
                                       const std::string& peer, ConnectionSlots::Slot& slot) {
    beast::flat_buffer buffer;
    std::string head;  // each reply's head, written into the same memory
    while (!stopping && !stream->last_request) {
      std::optional<ReadRequest> read = co_await read_request(stream, buffer, peer, slot);
      if (!read) co_return;
      auto& message = read->message;
      Request request = to_request(message, peer);
      Reply reply = co_await run_pipeline(request);
      const Framing framing{message.version(), message.method() == http::verb::head,
                            message.keep_alive() && !stopping && !stream->last_request};
      const bool written = co_await write(*stream, head, reply, framing);
      if (!written || !framing.keep_alive) break;
    }
  }

  // The next request, header and body. Empty when the connection is over: the client
  // left, it stayed idle too long, or the request was refused here (413, 431, 503 or 400)
  // with the refusal already written.
  asio::awaitable<std::optional<ReadRequest>> read_request(
      const std::shared_ptr<Connection>& stream, beast::flat_buffer& buffer,
      const std::string& peer, ConnectionSlots::Slot& slot) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(max_body_bytes);
    parser.header_limit(16 * 1024);
    stream->phase = Connection::Phase::header;
    slots.set_stage(slot, ConnectionSlots::Stage::waiting);
    stream->expires_after(options.header_timeout);
    const beast::error_code hec = co_await read_header(stream, buffer, parser);
    stream->phase = Connection::Phase::body;
    // A request without a body (every terminal GET) is whole once its header is.
    const bool whole = !hec && parser.is_done();
    slots.set_stage(slot,
                    whole ? ConnectionSlots::Stage::working : ConnectionSlots::Stage::receiving);
    if (hec == http::error::body_limit) {
      co_await refuse_too_large(*stream);
      co_return std::nullopt;
    }
    if (hec) {
      co_await refuse_bad_header(*stream, hec, parser.got_some() || buffer.size() > 0);
      co_return std::nullopt;
    }
    ScopedCount busy_now(busy);
    // Taken before the body is read, so a body that does not fit costs nothing but its
    // header: all of it when its length is announced, in steps when it comes chunked.
    const auto announced = parser.content_length();
    std::optional<MemoryReservation> memory =
        pipeline.memory().reserve(peer, announced ? *announced : 0);
    if (!memory) {
      co_await refuse_busy(*stream);
      co_return std::nullopt;
    }
    beast::error_code bec;
    if (!whole) {
      co_await continue_if_expected(*stream, parser.get());
      stream->expires_after(options.body_timeout);
      if (parser.chunked()) {
        bec = co_await read_chunked_body(*stream, buffer, parser, *memory);
      } else {
        auto [ec, n] = co_await http::async_read(*stream, buffer, parser, as_tuple);
        bec = ec;
      }
    }
    if (bec == http::error::buffer_overflow) {
      co_await refuse_busy(*stream);
      co_return std::nullopt;
    }
    if (bec == http::error::body_limit) {
      co_await refuse_too_large(*stream);
      co_return std::nullopt;
    }
    if (bec) {
      if (!is_quiet_end(bec))
        co_await write_refusal(*stream, server_reply(http::status::bad_request, "Bad Request"));
      co_return std::nullopt;
    }
    stream->phase = Connection::Phase::working;
    if (!whole) slots.set_stage(slot, ConnectionSlots::Stage::working);
    co_return ReadRequest{parser.release(), std::move(busy_now), std::move(memory)};
  }

  // The header of the next request. A connection asked to make room while it waits for one
  // is called off its read: it reads on when part of a request has come, else it ends.
  static asio::awaitable<beast::error_code> read_header(
      const std::shared_ptr<Connection>& stream, beast::flat_buffer& buffer,
      http::request_parser<http::string_body>& parser) {
    for (;;) {
      auto [ec, n] = co_await http::async_read_header(*stream, buffer, parser, as_tuple);
      auto& socket = stream->socket();
      const bool called_off =
          ec == asio::error::operation_aborted && stream->last_request && socket.is_open();
      beast::error_code aec;
      const bool begun = parser.got_some() || buffer.size() > 0 || socket.available(aec) > 0;
      if (!called_off || !begun) co_return ec;
      start_cut(stream);
    }
  }

  // Asked to make room: a connection that has not begun a request ends at once, one whose
  // request is arriving or in hand ends once that request is answered.
  static void end_soon(const std::shared_ptr<Connection>& stream) {
    if (stream->last_request) return;
    stream->last_request = true;
    beast::error_code ec;
    if (stream->phase == Connection::Phase::header)
      stream->socket().cancel(ec);  // read_header sees whether any came
    else if (stream->phase == Connection::Phase::body)
      start_cut(stream);
  }

  // A last request still arriving after the grace is cut off.
  static void start_cut(const std::shared_ptr<Connection>& stream) {
    stream->cut.emplace(stream->get_executor(), last_request_grace);
    stream->cut->async_wait([weak = std::weak_ptr(stream)](beast::error_code ec) {
      auto alive = weak.lock();
      if (ec || !alive || alive->phase == Connection::Phase::working) return;
      alive->socket().close(ec);
    });
  }

  // Reads a chunked body, growing its share of the memory budget ahead of it; gives
  // buffer_overflow when the budget has no room for the next step.
  static asio::awaitable<beast::error_code> read_chunked_body(
      beast::tcp_stream& stream, beast::flat_buffer& buffer,
      http::request_parser<http::string_body>& parser, MemoryReservation& memory) {
    while (!parser.is_done()) {
      if (memory.bytes() < parser.get().body().size() + chunked_body_step &&
          !memory.grow(chunked_body_step))
        co_return http::error::buffer_overflow;
      auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, as_tuple);
      if (ec) co_return ec;
    }
    co_return beast::error_code{};
  }

  // A body the memory budget has no room for now: 503 at once, and the connection closed.
  asio::awaitable<void> refuse_busy(beast::tcp_stream& stream) {
    Reply busy_reply = server_reply(http::status::service_unavailable, busy_message);
    busy_reply.headers.emplace_back("Retry-After", "1");
    co_await write_refusal(stream, busy_reply);
    co_await linger_close(stream);
  }

  // A client that sent "Expect: 100-continue" waits for this before sending the body.
  static asio::awaitable<void> continue_if_expected(
      beast::tcp_stream& stream, const http::request<http::string_body>& header) {
    auto expect = header[http::field::expect];
    if (expect.empty() || !beast::iequals(expect, "100-continue")) co_return;
    http::response<http::empty_body> cont{http::status::continue_, 11};
    co_await http::async_write(stream, cont, as_tuple);
  }

  asio::awaitable<void> refuse_too_large(beast::tcp_stream& stream) {
    co_await write_refusal(stream, Pipeline::body_too_large());
    co_await linger_close(stream);
  }

  asio::awaitable<void> refuse_bad_header(beast::tcp_stream& stream, beast::error_code ec,
                                          bool got_bytes) {
    if (!got_bytes || is_quiet_end(ec) || ec == asio::error::eof ||
        ec == asio::error::connection_reset)
      co_return;  // idle connection ended or timed out: nothing to answer
    if (ec == http::error::header_limit)
      co_await write_refusal(stream, server_reply(http::status::request_header_fields_too_large,
                                                  "Request Header Fields Too Large"));
    else
      co_await write_refusal(stream, server_reply(http::status::bad_request, "Bad Request"));
    co_await linger_close(stream);
  }

  asio::awaitable<void> accept_loop() {
    while (!stopping) {
      auto [ec, socket] = co_await acceptor.async_accept(take_next_context(), as_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // E.g. out of file descriptors: the connection stays queued, so accepting again at
        // once would spin. Keep serving the connections we have and retry shortly.
        asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(as_tuple);
        continue;
      }
      start_session(std::move(socket));
    }
  }

  // Taken here, in the accept loop, so that a burst cannot overshoot the limits; a
  // refusal closes the connection at once, which beats a client waiting on a full server.
  // Out of memory here loses this one connection; the accept loop goes on.
  void start_session(tcp::socket socket) noexcept {
    try {
      beast::error_code ec;
      const auto endpoint = socket.remote_endpoint(ec);
      if (ec) return;  // gone already
      std::string peer = endpoint.address().to_string();
      auto stream = std::make_shared<Connection>(std::move(socket));
      ConnectionSlots::Held slot = slots.take(peer, closer_of(stream));
      if (!slot) {
        stream->socket().close(ec);
        return;
      }
      stream->socket().set_option(tcp::no_delay(true), ec);
      // Replies are first tried without waiting (see write); reads stay asynchronous.
      stream->socket().non_blocking(true, ec);
      auto executor = stream->get_executor();
      asio::co_spawn(executor, session(stream, std::move(peer), std::move(slot)), asio::detached);
    } catch (const std::exception& e) {
      note_connection_failure("a new client", e);
    }
  }

  // Ends the connection on its own loop, which alone knows whether a request has begun.
  static ConnectionSlots::Closer closer_of(const std::shared_ptr<Connection>& stream) {
    return [weak = std::weak_ptr(stream)] {
      if (auto s = weak.lock()) asio::post(s->get_executor(), [s] { end_soon(s); });
    };
  }

  void bind() {
    const tcp::endpoint endpoint(asio::ip::make_address(options.bind_address), options.port);
    const auto deadline = std::chrono::steady_clock::now() + options.bind_retry;
    boost::system::error_code ec;
    while ((ec = try_bind(endpoint)) == asio::error::address_in_use &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (ec)
      throw BindError("error while attempting to bind on address (" + options.bind_address + ", " +
                      std::to_string(options.port) + "): " + ec.message());
  }

  boost::system::error_code try_bind(const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor.close(ec);
    acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
    // Windows' SO_REUSEADDR would let the hub bind a port another program listens on; an
    // exclusive bind refuses that, as Linux does.
    using exclusive_address = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!ec) acceptor.set_option(exclusive_address(true), ec);
#else
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }

  void close_idle_sessions() { slots.close_waiting(); }
};

Server::Server(ServerOptions options, const Pipeline& pipeline, Lifespan lifespan)
    : impl_(std::make_unique<Impl>(std::move(options), pipeline, std::move(lifespan))) {}

Server::~Server() { stop(); }

void Server::start() {
  impl_->lifespan.on_start();
  try {
    impl_->bind();
  } catch (...) {
    impl_->lifespan.on_stop();
    throw;
  }
  impl_->started = true;
  asio::co_spawn(*impl_->contexts.front(), impl_->accept_loop(), asio::detached);
  for (auto& context : impl_->contexts) {
    impl_->keep_running.push_back(asio::make_work_guard(*context));
    impl_->threads.emplace_back([c = context.get()] { Impl::run_loop(*c); });
  }
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::stop() {
  if (!impl_ || !impl_->started) return;
  std::call_once(impl_->stop_once, [this] {
    Impl& s = *impl_;
    s.stopping = true;
    asio::post(*s.contexts.front(), [&s] {
      beast::error_code ec;
      s.acceptor.close(ec);
    });
    s.lifespan.on_stopping();
    auto deadline = std::chrono::steady_clock::now() + s.options.stop_grace;
    while (std::chrono::steady_clock::now() < deadline) {
      s.close_idle_sessions();
      if (s.busy == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    s.close_idle_sessions();
    // A late reply posts to its connection's loop, so the loops must outlive every one
    // handed out; producers deliver within their store's busy wait.
    while (s.late_replies > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& context : s.contexts) context->stop();
    for (auto& t : s.threads) t.join();
    s.pool.join();
    // Posts still queued for the senders' pool are dropped, not worked off one by one: the
    // sender posts its positions again after the restart anyway.
    s.sender_pool.stop();
    s.sender_pool.join();
    s.lifespan.on_stop();
  });
}

}  // namespace quillet
