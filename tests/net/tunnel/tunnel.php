<?php
// Server side of the HTTP tunnel transport, for the tests: run by a web
// server with php-cgi (one process per request).
//
// a=c&s=HOST&p=PORT&id=ID  opens a TCP connection to HOST:PORT and holds it
//   in this process, which stays alive (and its request open) while the
//   tunnel lives. It listens on 127.0.0.1:0; that port is the connection
//   number, recorded in a file named ID in a private state directory.
// a=t&...&id=ID  "OK:" NUMBER "\n" IDLE "\n" once the connection stands.
// a=r|w|s|l|x&port=NUMBER  relayed to the holding process over
//   127.0.0.1:NUMBER: r answers "OK:" and the waiting bytes (waiting for
//   some, or the target's end), w sends the POST body, s answers "OK:" when
//   bytes wait (or the target has ended) and "NO:" after a short poll,
//   l keeps the tunnel alive, x closes it. Failures answer "ER:" and a text.
//
// Optional settings in tunnel.ini next to this file: idle (seconds without
// a request before the holder ends the tunnel, default 60), log (a file
// that gets one line per request: action and body length), state (the
// state directory).
declare(strict_types=1);
ignore_user_abort(true);
set_time_limit(0);
header('Content-Type: application/octet-stream');
header('Cache-Control: no-store');

$ini = @parse_ini_file(__DIR__ . '/tunnel.ini') ?: [];
$idle = max(1, (int)($ini['idle'] ?? 60));
$state = $ini['state'] ?? (sys_get_temp_dir() . '/qs-tunnel-' . posix_getuid());
$action = $_GET['a'] ?? '';

function fail(string $text): void { echo 'ER:' . $text; exit(0); }

function logRequest(array $ini, string $action, int $length): void {
  if (!empty($ini['log'])) file_put_contents($ini['log'], "$action $length\n", FILE_APPEND | LOCK_EX);
}

function stateFile(string $state, string $id): string {
  if (!preg_match('/^[0-9_]{1,32}$/', $id)) fail('bad connection id');
  if (!is_dir($state) && !@mkdir($state, 0700, true) && !is_dir($state)) fail('no state directory');
  return $state . '/' . $id;
}

// ---- The holding process (action c) ----

function holdTunnel(string $host, int $port, string $file, int $idle): void {
  $target = @stream_socket_client('tcp://' . $host . ':' . $port, $errno, $errstr, 10);
  if (!$target) fail("cannot connect to $host:$port: $errstr");
  $listener = @stream_socket_server('tcp://127.0.0.1:0', $errno, $errstr);
  if (!$listener) fail("cannot listen: $errstr");
  $number = (int)substr(strrchr(stream_socket_get_name($listener, false), ':'), 1);
  // The web server ends this process when the client leaves the connect
  // request, so a child in its own session holds the tunnel; this process
  // answers when the tunnel ends.
  $pid = pcntl_fork();
  if ($pid < 0) fail('cannot fork');
  if ($pid > 0) {
    fclose($target);
    fclose($listener);
    pcntl_waitpid($pid, $status);
    echo 'OK:';
    return;
  }
  posix_setsid();
  pcntl_signal(SIGPIPE, SIG_IGN);
  stream_set_blocking($target, false);
  file_put_contents($file . '.tmp', (string)$number);
  rename($file . '.tmp', $file);

  $in = '';           // bytes from the target not yet read by the client
  $out = '';          // bytes for the target not yet sent
  $ended = false;     // the target closed its side
  $clients = [];      // id => ['sock', 'buf', 'cmd', 'len', 'since']
  $lastRequest = time();
  $open = true;
  while ($open) {
    $read = [$listener];
    if (!$ended && strlen($in) < 8 * 1048576) $read[] = $target;
    foreach ($clients as $c) if ($c['cmd'] === null || $c['cmd'] === 'w' && strlen($c['buf']) < $c['len']) $read[] = $c['sock'];
    $write = ($out !== '' && !$ended) ? [$target] : [];
    $except = null;
    if (@stream_select($read, $write, $except, 0, 200000) === false) break;
    foreach ($read as $sock) {
      if ($sock === $listener) {
        $c = @stream_socket_accept($listener, 0);
        if ($c) {
          stream_set_blocking($c, false);
          $clients[(int)$c] = ['sock' => $c, 'buf' => '', 'cmd' => null, 'len' => 0, 'since' => microtime(true)];
          $lastRequest = time();
        }
      } elseif ($sock === $target) {
        $data = @fread($target, 65536);
        if ($data === '' || $data === false) { if (feof($target)) $ended = true; } else $in .= $data;
      } else {
        $k = (int)$sock;
        $data = @fread($sock, 1048576);
        if ($data === '' || $data === false) {
          if (feof($sock)) { fclose($sock); unset($clients[$k]); }
          continue;
        }
        $clients[$k]['buf'] .= $data;
        if ($clients[$k]['cmd'] === null && ($nl = strpos($clients[$k]['buf'], "\n")) !== false) {
          [$cmd, $len] = explode(' ', substr($clients[$k]['buf'], 0, $nl)) + [1 => '0'];
          $clients[$k]['cmd'] = $cmd;
          $clients[$k]['len'] = (int)$len;
          $clients[$k]['buf'] = (string)substr($clients[$k]['buf'], $nl + 1);
        }
      }
    }
    if ($write) {
      $n = @fwrite($target, $out);
      if ($n === false) $ended = true; else $out = (string)substr($out, $n);
    }
    // Answer every command that can be answered now.
    foreach ($clients as $k => $c) {
      $answer = null;
      switch ($c['cmd']) {
        case null: break;
        case 'r':
          if ($in !== '') { $answer = 'OK:' . substr($in, 0, 1048576); $in = (string)substr($in, 1048576); }
          elseif ($ended) $answer = 'OK:';
          break;
        case 's':
          if ($in !== '' || $ended) $answer = 'OK:';
          elseif (microtime(true) - $c['since'] > 2) $answer = 'NO:';
          break;
        case 'w':
          if (strlen($c['buf']) >= $c['len']) {
            if ($ended) $answer = 'ER:connection closed';
            elseif ($c['len'] > 0) { $out .= $c['buf']; $clients[$k]['buf'] = ''; $clients[$k]['len'] = 0; }
            elseif ($out === '') $answer = 'OK:';
          }
          break;
        case 'l': $answer = 'OK:'; break;
        case 'x': $answer = 'OK:'; $open = false; break;
        default: $answer = 'ER:unknown action';
      }
      if ($answer !== null) {
        stream_set_blocking($c['sock'], true);
        @fwrite($c['sock'], $answer);
        fclose($c['sock']);
        unset($clients[$k]);
      }
    }
    if (time() - $lastRequest > $idle) break;
  }
  @unlink($file);
  fclose($target);
  fclose($listener);
  foreach ($clients as $c) fclose($c['sock']);
  // Ends without the script's normal end, which would write to the
  // web server's pipe that this child shares with its parent.
  posix_kill(posix_getpid(), SIGKILL);
}

// ---- Requests relayed to the holder ----

function relay(int $number, string $command, string $body): void {
  if ($number < 1 || $number > 65535) fail('bad connection number');
  $sock = @stream_socket_client('tcp://127.0.0.1:' . $number, $errno, $errstr, 5);
  if (!$sock) fail('no such connection');
  stream_set_timeout($sock, 3600);
  fwrite($sock, $command . ' ' . strlen($body) . "\n");
  for ($off = 0; $off < strlen($body); $off += $n) {
    $n = fwrite($sock, substr($body, $off, 1048576));
    if (!$n) fail('connection lost');
  }
  $answer = stream_get_contents($sock);
  fclose($sock);
  echo $answer === '' || $answer === false ? 'ER:connection lost' : $answer;
}

switch ($action) {
  case 'c':
    logRequest($ini, 'c', 0);
    $file = stateFile($state, (string)($_GET['id'] ?? ''));
    $port = (int)($_GET['p'] ?? 0);
    if ($port < 1 || $port > 65535) fail('bad target port');
    holdTunnel((string)($_GET['s'] ?? ''), $port, $file, $idle);
    break;
  case 't':
    logRequest($ini, 't', 0);
    $file = stateFile($state, (string)($_GET['id'] ?? ''));
    $number = @file_get_contents($file);
    if ($number === false) fail('not connected');
    echo 'OK:' . $number . "\n" . $idle . "\n";
    break;
  case 'w':
    $body = (string)file_get_contents('php://input');
    logRequest($ini, 'w', strlen($body));
    relay((int)($_GET['port'] ?? 0), 'w', $body);
    break;
  case 'r': case 's': case 'l': case 'x':
    logRequest($ini, $action, 0);
    relay((int)($_GET['port'] ?? 0), $action, '');
    break;
  default:
    fail('unknown action');
}
