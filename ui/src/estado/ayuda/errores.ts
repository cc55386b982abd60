// The error messages an operator may meet, with what each means and what to do.

export interface EntradaError {
  mensaje: string;
  donde: string;
  significa: string;
  solucion: string;
}

const e = (mensaje: string, donde: string, significa: string, solucion: string): EntradaError => ({ mensaje, donde, significa, solucion });

export const ERRORES: EntradaError[] = [
  e("Se acabó el crédito de IA", "IA y voces", "El saldo de tu cuenta de IA de Talleres Ondia llegó a cero.", "Recarga crédito en tu cuenta o usa tu propia API key en Configuración → Inteligencia Artificial."),
  e("Azure no aceptó la clave", "Voces con IA", "La clave del servicio de voces está mal escrita o ya no sirve.", "Copia otra vez la clave y la región en Configuración → Voces."),
  e("⚠ No entró · la hora pasó con ORQUIL cerrado", "Listas programadas", "La lista tenía que entrar a una hora en la que el programa estaba cerrado.", "Ponla a mano o prográmala otra vez para una hora en la que ORQUIL esté abierto."),
  e("No hay elementos de ese tipo", "Botonera y pisadores", "No tienes audios de la categoría que se pidió.", "Pon esa categoría a algunos audios en Música."),
  e("Para usar la IA, pon tu API key de Anthropic", "IA", "Todavía no hay una clave de IA guardada.", "Pega tu API key en Configuración → Inteligencia Artificial."),
  e("SILENCIO DETECTADO EN LA TRANSMISIÓN", "Aviso grande en pantalla", "Hace rato no sale sonido al aire.", "Mira si hay algo sonando, si el volumen está arriba y si la tarjeta de sonido está conectada."),
  e("No se pudo abrir el archivo", "Al aire y Música", "El archivo de audio se movió, se borró o el disco no está conectado.", "Conecta el disco o vuelve a importar el archivo desde su carpeta nueva."),
  e("No se pudo decodificar el audio", "Al aire y Música", "El archivo está dañado o su formato no se puede leer.", "Conviértelo a MP3 con otro programa y vuelve a importarlo."),
  e("No se pudo abrir la salida de audio", "Al aire", "La tarjeta de sonido escogida no está disponible.", "Conéctala o escoge otra en Configuración → Tarjetas de sonido."),
  e("Varias canciones seguidas fallaron al reproducirse", "Al aire", "Varias canciones seguidas no se pudieron tocar.", "Revisa que el disco de la música esté conectado y mira la Revisión de canciones."),
  e("El motor automático encontró varias canciones fallidas seguidas y se detuvo", "Al aire", "Fallaron demasiadas canciones seguidas y ORQUIL pasó a Manual para no dejar la radio en silencio sin avisar.", "Arregla las canciones que fallan y vuelve a poner Automático."),
  e("No se encontraron archivos de audio", "Música, al importar", "En lo que arrastraste o escogiste no hay archivos de audio que ORQUIL lea.", "Escoge MP3, AAC, FLAC, OGG o WAV, o la carpeta que los tiene."),
  e("No se encontró ningún micrófono conectado a la computadora", "Micrófono", "La computadora no ve ningún micrófono.", "Conecta el micrófono y escógelo en Configuración → Micrófono."),
  e("El micrófono no responde / tardó demasiado en responder", "Micrófono", "El micrófono está conectado pero no manda sonido.", "Desconéctalo y vuelve a conectarlo, o escoge otro."),
  e("usuario o contraseña incorrectos", "Streaming", "El servidor de streaming no aceptó el usuario o la contraseña.", "Copia otra vez los datos que te dio tu proveedor de streaming."),
  e("el punto de montaje ya está en uso o no está permitido", "Streaming", "Otra transmisión está usando ese punto de montaje, o no existe.", "Detén la otra transmisión o pregunta a tu proveedor el punto de montaje correcto."),
  e("No se pudo conectar con … / No se encontró el servidor", "Streaming", "La dirección o el puerto del servidor no responden.", "Revisa la dirección, el puerto y tu conexión a Internet."),
  e("Se perdió la conexión con el servidor", "Streaming", "La transmisión se cortó a mitad.", "ORQUIL vuelve a intentar solo; si sigue, revisa tu Internet."),
  e("El servidor no da la cantidad de oyentes", "Oyentes", "Tu servidor no deja ver cuántos escuchan.", "Pide a tu proveedor que active las estadísticas, o ignóralo: la transmisión sigue bien."),
  e("Correo o contraseña incorrectos", "Conectar con Talleres Ondia", "La cuenta no aceptó esos datos.", "Escribe otra vez el correo y la contraseña de tu cuenta."),
  e("la sesión venció, vuelve a entrar", "Conectar con Talleres Ondia", "Pasó mucho tiempo desde que entraste a tu cuenta.", "Entra otra vez con tu correo y contraseña."),
  e("No se pudo conectar con el panel de Talleres Ondia", "Conectar con Talleres Ondia", "No hay Internet o el panel no responde.", "Revisa tu conexión e inténtalo en un rato."),
  e("No has configurado tu API key de Anthropic", "IA", "Falta la clave de IA.", "Pégala en Configuración → Inteligencia Artificial."),
  e("Tu biblioteca está vacía", "IA y programación", "No hay canciones para escoger.", "Trae tu música en 🎵 Música."),
  e("Anthropic respondió con un error", "IA", "El servicio de IA no pudo atender el pedido.", "Espera un momento y vuelve a intentar; si sigue, revisa tu clave y tu saldo."),
  e("No se pudo interpretar la respuesta de la IA", "IA", "La IA contestó algo que no es una programación válida.", "Vuelve a pedirlo con otras palabras."),
  e("No se pudo tocar el audio", "Botonera y pre-escucha", "El archivo no se pudo abrir o la tarjeta está ocupada.", "Revisa el archivo en Música y la tarjeta de sonido."),
  e("Ya existe una categoría llamada …", "Categorías", "Hay otra categoría con ese mismo nombre.", "Escoge otro nombre o usa la que ya existe."),
  e("El año debe tener 4 números", "Editar canción", "El año escrito no es válido.", "Escribe el año completo, por ejemplo 1998."),
  e("El final tiene que quedar después del inicio", "Editor de canciones", "La marca de fin quedó antes que la de inicio.", "Mueve la marca de fin más a la derecha."),
  e("Esta canción no tiene pisador fijo escogido", "Editor de canciones", "Pediste el pisador fijo pero no escogiste ninguno.", "Escoge el pisador en el editor de la canción."),
  e("No se pudo guardar el MP3 editado", "Editor de canciones", "No se pudo escribir el archivo nuevo.", "Mira que el disco tenga espacio y que la carpeta no sea de solo lectura."),
  e('No se pudo guardar el original en "ORQUIL originales"', "Editor de canciones", "No se pudo guardar la copia del archivo original.", "Mira que el disco tenga espacio y permiso para escribir en esa carpeta."),
  e("Ya hay otra canción en la biblioteca con ese archivo", "Música", "Ese archivo ya está en la biblioteca.", "Usa la canción que ya está."),
  e("No se pudieron guardar los datos en el archivo", "Editar canción", "Los datos no se pudieron escribir dentro del archivo de audio.", "Mira que el archivo no esté abierto en otro programa ni sea de solo lectura."),
  e("Escribe el nombre del programa / del evento", "Programas y eventos", "Falta el nombre.", "Escribe un nombre antes de guardar."),
  e("Escoge al menos un día / Escoge los días del evento o una fecha", "Programas y eventos", "No escogiste cuándo pasa.", "Marca los días de la semana o una fecha."),
  e("La hora de inicio y la de fin no pueden ser iguales", "Programas", "El programa duraría cero minutos.", "Cambia la hora de inicio o la de fin."),
  e("Escoge el audio del evento / Escribe cuánto dura el evento", "Eventos", "Al evento le falta el audio o su duración.", "Escoge el audio o escribe cuántos minutos dura."),
  e("La hora de salida tiene que ser después de la hora de entrada", "Retransmisiones y eventos", "La hora de salida quedó antes que la de entrada.", "Corrige las horas."),
  e("Ese día todavía no tiene Final Log", "Final Log", "No se ha generado el log de ese día.", "Dale a generar el Final Log de ese día."),
  e("No se puede aprobar un Final Log vacío", "Final Log", "El log no tiene nada.", "Genéralo o agrégale elementos antes de aprobarlo."),
  e("Se corta a las … por el evento …", "Final Log", "Un evento a hora exacta corta lo que estaba sonando.", "Es solo un aviso; si no quieres el corte, mueve el evento."),
  e("Escribe el nombre del cliente / de la campaña / del corte", "Comerciales", "Falta el nombre.", "Escribe un nombre antes de guardar."),
  e("Este cliente tiene … campaña(s)", "Comerciales", "No se puede borrar un cliente que todavía tiene campañas.", "Borra primero sus campañas."),
  e("La fecha final tiene que ser igual o después de la de inicio", "Comerciales", "La campaña terminaría antes de empezar.", "Corrige las fechas."),
  e("El horario tiene que terminar después de empezar", "Comerciales", "El horario de la campaña está al revés.", "Corrige las horas del horario."),
  e("Corte … sin comerciales: ninguna campaña activa a esta hora", "Cortes comerciales", "A esa hora ninguna campaña tiene que sonar.", "Es solo un aviso; el corte se salta."),
  e("Este corte se usa en … lugar(es) de tus Clocks", "Cortes comerciales", "No se puede borrar un corte que tus Clocks usan.", "Quítalo primero de esos Clocks."),
  e("Esa imagen no se puede leer", "Carátulas", "La imagen está dañada o su formato no se lee.", "Usa una imagen JPG o PNG."),
  e("No se pudo abrir la imagen", "Carátulas", "El archivo de la imagen no se encontró.", "Escoge la imagen otra vez."),
  e("No se encontró esa ciudad", "Clima", "No se reconoció la ciudad escrita.", "Escribe la ciudad y el país separados por coma, por ejemplo: Santiago, República Dominicana."),
];
